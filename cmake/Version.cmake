# HDDID_VERSION: the version a build carries in its resources and package
# names. A build of the commit tagged v<project version> is that version; any
# other commit says which one it is ("1.0.0+g<commit>", ".dirty" when the
# tree has uncommitted changes), from git describe. A source tree without git
# history is the project version. The release script passes it in.
set(HDDID_VERSION "" CACHE STRING "The version the build carries (empty: from the project version and git)")
if(HDDID_VERSION STREQUAL "")
  set(HDDID_VERSION ${PROJECT_VERSION})
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(
      COMMAND ${GIT_EXECUTABLE} describe --tags --match v[0-9]* --long --always --abbrev=12 --dirty=.dirty
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE describe
      OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE describe_result
      ERROR_QUIET)
    if(describe_result EQUAL 0 AND NOT describe MATCHES "^v${PROJECT_VERSION}-0-g[0-9a-f]+$")
      # v1.0.0-3-g0123456789ab, or only the commit where no tag is reachable.
      string(REGEX REPLACE "^.*-(g[0-9a-f]+)" "\\1" commit "${describe}")
      if(NOT commit MATCHES "^g")
        set(commit "g${commit}")
      endif()
      set(HDDID_VERSION "${PROJECT_VERSION}+${commit}")
    endif()
  endif()
endif()
message(STATUS "HddID version ${HDDID_VERSION}")
