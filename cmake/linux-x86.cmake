# Builds for 32-bit Linux (i386) with the host's GCC and Debian's multilib support
# (g++-multilib; scripts/install-deps --x86). Every object and every link is -m32, so
# pointers, handles and the spooler's records have their 32-bit sizes. GoogleTest is built
# from its sources (HALCYRA_GTEST_FROM_SOURCE): the installed libraries are 64-bit.
# Not a cross build: the binaries run on this machine, so tests are listed and run as usual.
# time_t is 64-bit, as in a 64-bit build, so times after 2038 are kept; glibc allows that
# only with 64-bit file offsets, so both are set for every object (GoogleTest and the
# module entry glue too, which do not link the platform library that sets the offsets).
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)

