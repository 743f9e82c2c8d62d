# GoogleTest built from Debian's sources (the googletest package, /usr/src/googletest) with
# this build's own compiler and flags, for builds where the installed libraries do not fit:
# a Windows cross build and a 32-bit Linux build. It provides the targets that
# find_package(GTest) provides: GTest::gtest, GTest::gtest_main, GTest::gmock and
# GTest::gmock_main. Nothing of it is installed; only what a test links is built.
include_guard(GLOBAL)

set(HALCYRA_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build the tests against")
if(NOT EXISTS ${HALCYRA_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources at ${HALCYRA_GTEST_SOURCE_DIR} (install Debian's googletest)")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
# On Windows GoogleTest uses the system's own threads and locks.
if(WIN32)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
endif()
add_subdirectory(${HALCYRA_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# A C++ library without std::mutex (mingw-w64's win32 thread model) cannot compile
# GoogleTest's own start-up latch; it gets one that needs no mutex.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("#include <mutex>\nstd::mutex m;\nint main() { return 0; }" HALCYRA_HAVE_STD_MUTEX)
if(NOT HALCYRA_HAVE_STD_MUTEX)
  target_compile_definitions(gtest PUBLIC GTEST_HAS_NOTIFICATION_=1)
  target_compile_options(gtest PUBLIC "SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/GoogleTestNotification.h")
endif()

foreach(target IN ITEMS gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${target})
    add_library(GTest::${target} ALIAS ${target})
  endif()
endforeach()
