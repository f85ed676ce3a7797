# Cross build for 64-bit ARM (Debian's arm64, Raspberry Pi OS 64-bit) on a
# Debian build machine with dpkg's multiarch arm64 added: GCC from
# crossbuild-essential-arm64, the arm64 -dev packages under
# /usr/lib/aarch64-linux-gnu, the build machine's own Qt tools (moc, uic).
# scripts/debian-tree's cross tree (RELEASE amd64+arm64) has all of it.
#
#   cmake -S . -B build-trixie-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# ctest runs the test binaries under qemu-user (qemu-aarch64): in a multiarch
# tree the arm64 loader and libraries lie where an arm64 system has them
# (/lib/ld-linux-aarch64.so.1, /usr/lib/aarch64-linux-gnu), so the emulator
# needs no -L.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

find_program(ICS307_QEMU_AARCH64 qemu-aarch64 qemu-aarch64-static)
if(ICS307_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ICS307_QEMU_AARCH64})
endif()

# Libraries, headers and CMake packages of arm64 only; programs of the build
# machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH /)

# pkg-config reads the arm64 .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Qt's tools (moc, uic) run on the build machine. When cross building, Qt 6
# looks for its tool packages (Qt6CoreTools, Qt6WidgetsTools) under
# QT_HOST_PATH and QT_HOST_PATH_CMAKE_DIR. Debian installs the tools at the
# same path for every architecture (/usr/lib/qt6/libexec, from
# qt6-base-dev-tools, Multi-Arch: foreign, so the build machine's own), and
# the arm64 Qt's tool packages (/usr/lib/aarch64-linux-gnu/cmake/Qt6CoreTools
# …) name that path: the arm64 CMake folder serves as the host's, with Qt 6.4
# (Debian 12) and 6.8 (Debian 13) alike.
set(QT_HOST_PATH /usr CACHE PATH "The build machine's Qt prefix")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/aarch64-linux-gnu/cmake CACHE PATH "The CMake folder of the Qt tools' packages")
