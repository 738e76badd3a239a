# The release package of one build: CPack makes a .tar.gz of the Linux
# program and a .zip of each Windows one, named HddID-<version>-<platform>,
# unpacking into one folder of that name. Only the "program" component goes
# in: the program, the Linux window module, the README and the licence.
# scripts/release.sh drives the presets and CPack.

if(WIN32)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(HDDID_PACKAGE_PLATFORM windows-x86_64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
    set(HDDID_PACKAGE_PLATFORM windows-x86)
  else()
    set(HDDID_PACKAGE_PLATFORM windows-${CMAKE_SYSTEM_PROCESSOR})
  endif()
  set(CPACK_GENERATOR ZIP)
  install(TARGETS hddid RUNTIME DESTINATION . COMPONENT program)
else()
  set(HDDID_PACKAGE_PLATFORM linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_GENERATOR TGZ)
  install(TARGETS hddid RUNTIME DESTINATION . COMPONENT program)
  install(TARGETS hddid_form1 LIBRARY DESTINATION . COMPONENT program)
endif()
install(FILES README.md LICENSE DESTINATION . COMPONENT program)

set(CPACK_PACKAGE_NAME HddID)
set(CPACK_PACKAGE_VENDOR "the HddID authors")
set(CPACK_PACKAGE_VERSION ${HDDID_VERSION})
set(CPACK_PACKAGE_FILE_NAME HddID-${HDDID_VERSION}-${HDDID_PACKAGE_PLATFORM})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};HddID;program;/")
# The programs are installed stripped (the window module too).
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
