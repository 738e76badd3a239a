# The warnings every target of the project is built with, and whether they
# stop the build. They do in the dev, sanitizers and Windows presets and in
# CI (scripts/test.sh); a plain build, as a packager or a newcomer runs it
# with another compiler or other flags, only shows them, since a compiler's
# false positive (GCC 12's -Wrestrict at -O2, for one) must not stop it.
option(HDDID_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

function(hddid_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
    if(HDDID_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
                                             -Wnon-virtual-dtor -Wold-style-cast)
    if(HDDID_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()
