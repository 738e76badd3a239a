# The release package of one build: CPack makes a .tar.gz of the Linux
# program and a .zip of each Windows one, named HddID-<version>-<platform>
# and unpacking into one folder of that name: the program (with the window
# module on Linux), the README, the documents it points to (docs/) and the
# licence. scripts/release.sh drives the presets and CPack.
#
# Each file is a component of its own, packed into the one archive: CPack
# adds components in the order of their names, but the files of one
# component in the order the staging folder lists them, which on most file
# systems depends on the file system. One file per component keeps the
# entries' order the same wherever the package is built.

if(WIN32)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(HDDID_PACKAGE_PLATFORM windows-x86_64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
    set(HDDID_PACKAGE_PLATFORM windows-x86)
  else()
    set(HDDID_PACKAGE_PLATFORM windows-${CMAKE_SYSTEM_PROCESSOR})
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_COMPONENTS_ALL program readme licence)
else()
  set(HDDID_PACKAGE_PLATFORM linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_GENERATOR TGZ)
  set(CPACK_COMPONENTS_ALL program window_module readme licence)
  install(TARGETS hddid_form1 LIBRARY DESTINATION . COMPONENT window_module)
endif()
install(TARGETS hddid RUNTIME DESTINATION . COMPONENT program)
install(FILES README.md DESTINATION . COMPONENT readme)
install(FILES LICENSE DESTINATION . COMPONENT licence)
file(GLOB HDDID_DOCUMENTS RELATIVE ${PROJECT_SOURCE_DIR}/docs ${PROJECT_SOURCE_DIR}/docs/*)
list(SORT HDDID_DOCUMENTS)
foreach(document IN LISTS HDDID_DOCUMENTS)
  string(MAKE_C_IDENTIFIER "docs_${document}" component)
  install(FILES docs/${document} DESTINATION docs COMPONENT ${component})
  list(APPEND CPACK_COMPONENTS_ALL ${component})
endforeach()

set(CPACK_PACKAGE_NAME HddID)
set(CPACK_PACKAGE_VENDOR "the HddID authors")
set(CPACK_PACKAGE_VERSION ${HDDID_VERSION})
set(CPACK_PACKAGE_FILE_NAME HddID-${HDDID_VERSION}-${HDDID_PACKAGE_PLATFORM})
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
# The programs go in stripped, the window module too.
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
