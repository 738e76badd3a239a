# Cross build of the Windows program with Debian's MinGW-w64 compilers, the
# POSIX-threads flavour (the win32 flavour lacks std::mutex). The programs it
# builds run here under Wine, which CTest and test discovery go through.
# Included by the toolchain file of each processor, which sets
# CMAKE_SYSTEM_PROCESSOR (the compilers' prefix) and HDDID_WINE_LOADER (the
# loader of Wine that runs programs for that processor).
set(CMAKE_SYSTEM_NAME Windows)
set(HDDID_MINGW_TARGET ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)

set(CMAKE_C_COMPILER ${HDDID_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HDDID_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${HDDID_MINGW_TARGET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HDDID_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes are linked into every program, so none needs
# MinGW's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Debian ships GoogleTest for Windows as sources only: find_package(GTest)
# finds cmake/mingw-w64/FindGTest.cmake, which builds them.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})

# Each build runs its programs in a Wine prefix of its own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${HDDID_WINE_LOADER}
                                  ${CMAKE_BINARY_DIR}/wineprefix)
