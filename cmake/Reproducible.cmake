# The same sources give the same binaries wherever they are built: no
# source or build folder is recorded in them (__FILE__, debug information),
# and the Windows linker writes no time stamp into the PE header.
if(NOT MSVC)
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
endif()
if(MINGW)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
