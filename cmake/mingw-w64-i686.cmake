# The 32-bit Windows program, for the machines that still run 32-bit
# Windows, run under Wine's 32-bit loader (Debian's wine32).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(HDDID_WINE_LOADER /usr/lib/wine/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64/cross-build.cmake)
