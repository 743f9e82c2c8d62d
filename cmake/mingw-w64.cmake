# The part of the mingw-w64 toolchains that both widths share; the including toolchain sets
# CMAKE_SYSTEM_PROCESSOR and HALCYRA_MINGW_TRIPLE first. The Windows headers and import
# libraries are the toolchain's own; nothing of the platform is kept in this repository.
set(CMAKE_SYSTEM_NAME Windows)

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
