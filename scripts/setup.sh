# Sourced by scripts/run and scripts/test: installs the Debian packages the
# build and the tests need, when they are missing.
ICS307_PACKAGES="cmake ninja-build g++ qt6-base-dev libgtest-dev libbenchmark-dev
  libhamlib-utils python3-hamlib
  xvfb xauth xdotool desktop-file-utils fonts-dejavu-core
  qemu-system-x86 busybox-static cpio libsystemd-dev pkgconf dbus-daemon
  sigrok-cli python3 python3-serial librsvg2-bin dpkg-dev lintian appstream man-db file
  at-spi2-core python3-pyatspi orca speech-dispatcher libftdi1-dev libgpiod-dev libssl-dev openssl
  weston qt6-wayland python3-xlib"

ics307_install_packages() {
  local missing=()
  local p
  for p in $ICS307_PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "These Debian packages are missing; install them and run this again:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
}

# Configures and builds a tree: ics307_build DIR [cmake options...]
ics307_build() {
  local dir=$1
  shift
  cmake -S "$ICS307_ROOT" -B "$dir" -G Ninja "$@" >/dev/null && cmake --build "$dir"
}
