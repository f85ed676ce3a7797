# The Debian package, ics307_<version>+deb<N>_<arch>.deb, by CPack:
#   cmake --build build --target package
# Its dependencies come from the binaries (dpkg-shlibdeps), so they are those
# of the release it is built on: libtirvo brings libftdi1-2, libusb-1.0-0,
# the GPIO lines' libgpiod (libgpiod2 on Debian 12, libgpiod3 on Debian 13)
# and the TLS of remote ports' libssl (libssl3, libssl3t64) among them.
#
# So the version says the release: 1.1.0+deb12 for Debian 12, 1.1.0+deb13 for
# Debian 13. The project packages itself (a native package, its own changelog),
# so the release goes after a +, as in Debian's own updates of native
# packages: each sorts above the plain 1.1.0 built before, a release's build
# above the one for the release before it (an upgrade of the system from
# Debian 12 to 13 takes the Debian 13 build cleanly), and all below 1.1.1.
# A rebuild for the same release can be 1.1.0+deb12u1.
#
# Lintian: no error and no warning on Debian 12 (lintian 2.116) and 13
# (2.122), and no override; tests/packaging/package_test.sh fails on either.
# The FTDI udev rule's adapters are named in the AppStream metadata as
# modalias provides, as lintian asks of a rule that opens devices to users.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ics307)
set(ICS307_DEB_RELEASE "" CACHE STRING
    "What the package version says it was built for, after a +: deb12, deb13, ubuntu24.04 (empty: this machine's release)")
if(ICS307_DEB_RELEASE STREQUAL "")
  cmake_host_system_information(RESULT ICS307_OS_ID QUERY DISTRIB_ID)
  cmake_host_system_information(RESULT ICS307_OS_LIKE QUERY DISTRIB_ID_LIKE)
  cmake_host_system_information(RESULT ICS307_OS_VERSION QUERY DISTRIB_VERSION_ID)
  if(ICS307_OS_ID STREQUAL "ubuntu" AND ICS307_OS_VERSION)
    set(ICS307_DEB_RELEASE ubuntu${ICS307_OS_VERSION})
  elseif("${ICS307_OS_ID} ${ICS307_OS_LIKE}" MATCHES "debian" AND ICS307_OS_VERSION MATCHES "^[0-9]+$")
    # Debian and what is built on it with Debian's numbers (Raspberry Pi OS).
    set(ICS307_DEB_RELEASE deb${ICS307_OS_VERSION})
  endif()
endif()
if(ICS307_DEB_RELEASE STREQUAL "")
  # Debian testing and unstable have no release number yet.
  message(STATUS "Package version without a release: no release number in /etc/os-release (set ICS307_DEB_RELEASE)")
  set(ICS307_DEB_VERSION ${PROJECT_VERSION})
else()
  set(ICS307_DEB_VERSION ${PROJECT_VERSION}+${ICS307_DEB_RELEASE})
endif()
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_VERSION ${ICS307_DEB_VERSION})
set(CPACK_PACKAGE_CONTACT "ics307 developers <ics307@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set the frequency of an ICS307-2 clock synthesizer on a serial port")
set(CPACK_PACKAGE_DESCRIPTION
    "A one-window tool for radio and electronics hobbyists: pick 500 kHz to
30 MHz with a scroll bar, and the program works out the chip's divider
words from a 20 MHz reference and shifts its 24-bit programming word in
over the RTS, TXD and DTR lines of a serial port or USB serial adapter.
Station software and scripts set it too, through Hamlib's network
protocol (rigctld, Hamlib NET rigctl), with or without the window, or once
from the command line.

Includes the port-line library libtirvo, the tirvo-ports command that
lists serial devices and maps ports, and a virtual chip to try it
without hardware.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libhamlib-utils")  # rigctl, to set it from a script
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's Wayland platform, so that the window runs as a native Wayland client on
# Wayland desktops (GNOME's default) instead of through Xwayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/portlines)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The service's settings in /etc are the administrator's: kept on upgrade and removal.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/data/conffiles)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The architecture the binaries are built for: this machine's, or when cross
# building (cmake/aarch64-linux-gnu.cmake) the one of the target's multiarch
# triplet (arm64 for aarch64-linux-gnu).
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND dpkg-architecture -qDEB_HOST_ARCH -t ${CMAKE_LIBRARY_ARCHITECTURE}
                  OUTPUT_VARIABLE ICS307_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT ICS307_DEB_ARCH)
    message(FATAL_ERROR "dpkg-architecture (dpkg-dev) does not know the Debian architecture of ${CMAKE_LIBRARY_ARCHITECTURE}")
  endif()
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE ICS307_DEB_ARCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT ICS307_DEB_ARCH)
  set(ICS307_DEB_ARCH amd64)
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${ICS307_DEB_ARCH})
set(CPACK_DEBIAN_FILE_NAME "ics307_${ICS307_DEB_VERSION}_${ICS307_DEB_ARCH}.deb")
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack_project.cmake.in ${CMAKE_BINARY_DIR}/cpack_project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack_project.cmake)
include(CPack)
