# A release program ships without its symbols. What the linker left in it
# (the symbol table and any debug information) is kept beside it in
# PROGRAM.debug, and the stripped program names that file in a debug link
# (.gnu_debuglink, with the file's CRC), where debuggers look for it.
# Other builds, and toolchains without objcopy, leave the program as linked.
function(hddid_strip_release target)
  if(NOT CMAKE_OBJCOPY OR NOT CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
    return()
  endif()
  set(program $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${program} ${program}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${program}.debug ${program}
    VERBATIM)
endfunction()
