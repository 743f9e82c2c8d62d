# Cross-compiles for 32-bit Windows with Debian's mingw-w64 (scripts/install-deps --x86).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(HALCYRA_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
