# Cross-compiles for 32-bit Windows with Debian's mingw-w64 (scripts/install-deps --x86).
# The Windows headers and import libraries are the toolchain's own; nothing of the platform
# is kept in this repository.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(HALCYRA_MINGW_TRIPLE i686-w64-mingw32)
# The win32 thread model: the monitor uses the system's own threads and locks, so nothing
# of winpthread is linked or shipped.
set(CMAKE_C_COMPILER ${HALCYRA_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${HALCYRA_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${HALCYRA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HALCYRA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
