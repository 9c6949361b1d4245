# Cross-compiling for 64-bit Windows with Debian's mingw-w64.
#
# The "-posix" compilers are the ones whose C++ library has std::thread and
# std::mutex; the plain ones use win32 threads and have neither. The runtime
# is linked in statically, so every .exe runs without a DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VASK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VASK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VASK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VASK_MINGW_TRIPLE}-windres)

# zlib (libz-mingw-w64-dev) lives under the target's own prefix; look for
# libraries and headers there only, and for programs on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VASK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The static zlib, not its import library.
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine (gtest_discover_tests lists them through it);
# Debian puts only "wine" on PATH, which starts 64-bit programs with wine64.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
