# Warnings as errors for every target of the project.
function(hddid_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
                                             -Wnon-virtual-dtor -Wold-style-cast -Werror)
  endif()
endfunction()
