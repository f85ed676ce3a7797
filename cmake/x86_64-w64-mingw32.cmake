# Cross build for 64-bit Windows on a Debian build machine, with MinGW-w64
# from Debian's g++-mingw-w64-x86-64-posix (the POSIX thread model, so that
# std::thread and std::mutex of the tuning core are there).
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake
#
# What builds for Windows so far: the chip's model, the tuning core and the
# port-line library as tirvo.dll, with their tests. ctest runs the test
# programs under Wine through tests/support/wine-run, which gives each run a
# prefix of its own whose COM ports are pseudo-terminals (never this
# machine's serial ports).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The MinGW-w64 tree only for libraries and headers; programs of the build
# machine.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC's runtime (libgcc, libstdc++, winpthread) linked in, so that tirvo.dll
# and the test programs need no DLL beside them but Windows' own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/support/wine-run)
