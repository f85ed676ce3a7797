# Sourced by scripts/run, scripts/test, scripts/fuzz and scripts/debian-tree:
# installs the Debian packages the build and the tests need, when they are
# missing, on Debian 12 (bookworm) and Debian 13 (trixie) alike: the packages
# have the same names on both, but for clang's (ics307_fuzz_packages), and
# what one release needs beyond them is in ics307_release_packages.
#
# ICS307_PACKAGES: the build, the program, and every test of scripts/test
# (units, the window on its display servers and through Orca, Hamlib's
# clients, the benchmarks' runs); locales has the sources of the decimal-comma
# locale the tests make for themselves (tests/support/decimal_comma_locale.cmake).
ICS307_PACKAGES="cmake ninja-build g++ ccache qt6-base-dev libgtest-dev libbenchmark-dev
  libhamlib-utils python3-hamlib curl locales
  xvfb xauth xdotool desktop-file-utils fonts-dejavu-core
  libsystemd-dev pkgconf dbus-daemon
  sigrok-cli python3 python3-serial librsvg2-bin man-db
  at-spi2-core python3-pyatspi orca speech-dispatcher libftdi1-dev libgpiod-dev libssl-dev openssl
  weston qt6-wayland python3-xlib systemd locales"
# The fuzz targets' compiler (scripts/fuzz): clang and its runtimes (libFuzzer
# and the sanitizers), of the version a release has: ics307_fuzz_packages
# CODENAME (this machine's when none is given).
ics307_fuzz_packages() {
  case ${1:-$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")} in
    bookworm) echo "clang-14 libclang-rt-14-dev" ;;
    *) echo "clang-19 libclang-rt-19-dev" ;;  # trixie
  esac
}
# ICS307_PACKAGES_ALL adds what scripts/test --all and CI need beyond those:
# the emulated machines (QEMU, busybox, the arm64 machine's device tree), the
# package and its checks (dpkg-dev, lintian, appstream), the fresh trees and
# the service's container (mmdebstrap, systemd-nspawn), the SDR programs the
# board is the oscillator of, with a sound server for their I/Q (Quisk,
# SoapySDR's audio device and its Python binding, PulseAudio and pactl; ip,
# for the loopback of the SoapySDR test's own network), and the fuzz
# targets' clang. ICS307_PACKAGES_HEAVY is the same without clang, whose
# names are the release's (scripts/debian-tree adds those of the tree's
# release).
ICS307_PACKAGES_HEAVY="$ICS307_PACKAGES
  qemu-system-x86 busybox-static cpio dpkg-dev lintian appstream file
  mmdebstrap systemd-container
  qemu-user-static binfmt-support qemu-system-arm e2fsprogs device-tree-compiler
  quisk soapysdr0.8-module-audio python3-soapysdr python3-numpy pulseaudio pulseaudio-utils iproute2"
ICS307_PACKAGES_ALL="$ICS307_PACKAGES_HEAVY
  $(ics307_fuzz_packages)"

# What scripts/test --all needs on a release beyond ICS307_PACKAGES_ALL:
# ics307_release_packages CODENAME. Debian 13's Quisk (4.2.32, on Python
# 3.13) imports telnetlib, which Python 3.13 no longer has and Debian's quisk
# package does not bring: python3-zombie-telnetlib does (Debian 12 has
# neither the need nor the package).
ics307_release_packages() {
  case $1 in
    bookworm) ;;
    *) echo python3-zombie-telnetlib ;;
  esac
}

# This machine's Debian code name (bookworm, trixie).
ics307_codename() {
  (. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
}

# ICS307_PACKAGES_WINDOWS: scripts/windows, the Windows layer cross-built
# with MinGW-w64 (the POSIX thread model) and tested under Wine, with
# GoogleTest built from Debian's sources; gcc builds the tests' LD_PRELOAD
# line recorder, util-linux gives unshare.
ICS307_PACKAGES_WINDOWS="cmake ninja-build ccache gcc g++-mingw-w64-x86-64-posix wine64 wine googletest
  python3 util-linux"

# The process that holds one of the package manager's locks, as "NAME (pid
# PID)", or nothing. apt and dpkg take them with fcntl, which /proc/locks
# lists by device and inode.
ics307_lock_holder() {
  local f id pid
  for f in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock; do
    [ -e "$f" ] || continue
    id=$(stat -c '%Hd %Ld %i' "$f" | { read -r major minor inode; printf '%02x:%02x:%s' "$major" "$minor" "$inode"; })
    pid=$(awk -v id="$id" '{ for (i = 2; i <= NF; i++) if ($i == id) { print $(i - 1); exit } }' /proc/locks)
    [ -n "$pid" ] || continue
    if [ "$pid" -gt 0 ] 2>/dev/null && [ -r "/proc/$pid/comm" ]; then
      echo "$(cat "/proc/$pid/comm") (pid $pid)"
    else
      echo "another process"
    fi
    return 0
  done
  return 0
}

# Waits, up to ICS307_LOCK_WAIT seconds (600), while another package manager
# holds the lock: on a fresh machine Debian's unattended upgrades hold it for
# minutes after the first boot.
ics307_wait_for_lock() {
  local limit=${ICS307_LOCK_WAIT:-600} waited=0 holder
  holder=$(ics307_lock_holder)
  [ -n "$holder" ] || return 0
  echo "Waiting for the package manager: $holder holds its lock (Debian's automatic updates do, for some minutes after a first boot); up to $((limit / 60)) minutes."
  while [ -n "$holder" ] && [ "$waited" -lt "$limit" ]; do
    sleep 5
    waited=$((waited + 5))
    [ $((waited % 60)) -eq 0 ] && echo "  still held by $holder after $((waited / 60)) min"
    holder=$(ics307_lock_holder)
  done
  [ -z "$holder" ] && echo "  the lock is free after $waited s"
  return 0
}

# ics307_install_packages [--all]: the packages of scripts/test, or with
# --all those of scripts/test --all.
ics307_install_packages() {
  if [ "${1:-}" = --all ]; then
    ics307_install $ICS307_PACKAGES_ALL $(ics307_release_packages "$(ics307_codename)")
  else
    ics307_install $ICS307_PACKAGES
  fi
}

# Installs those of the packages named that are missing: ics307_install P...
ics307_install() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    ics307_wait_for_lock
    # apt-get waits as well, should the lock be taken again in between.
    local wait=(-o "DPkg::Lock::Timeout=${ICS307_LOCK_WAIT:-600}")
    apt-get "${wait[@]}" update -qq &&
      apt-get "${wait[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "These Debian packages are missing; install them and run this again:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
}

# Configures and builds a tree: ics307_build DIR [cmake options...]
# Through ccache, whose cache lies outside the checkout (ICS307_CACHE/ccache,
# /var/cache/ics307 for root, else ~/.cache/ics307), keyed by paths relative
# to the checkout: a second tree, a second checkout or the next run compiles
# only what changed.
ics307_build() {
  local dir=$1
  shift
  local launcher=()
  if command -v ccache >/dev/null; then
    export CCACHE_DIR=${CCACHE_DIR:-$(ics307_cache)/ccache} CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ICS307_ROOT}
    mkdir -p "$CCACHE_DIR"
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$ICS307_ROOT" -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null && cmake --build "$dir"
}

# Where what a run makes once is kept, outside the checkout.
ics307_cache() {
  if [ -n "${ICS307_CACHE:-}" ]; then echo "$ICS307_CACHE"
  elif [ "$(id -u)" -eq 0 ]; then echo /var/cache/ics307
  else echo "${XDG_CACHE_HOME:-$HOME/.cache}/ics307"; fi
}

# The release tree's folder: ICS307_BUILD (relative to the checkout), or
# build/. scripts/debian-tree sets ICS307_BUILD=build-RELEASE inside its trees.
ics307_build_dir() {
  local dir=${ICS307_BUILD:-build}
  case $dir in /*) echo "$dir" ;; *) echo "$ICS307_ROOT/$dir" ;; esac
}

# This machine's release, e.g. "Debian 13 (trixie)".
ics307_release() {
  (. /etc/os-release 2>/dev/null && echo "${NAME%% GNU/Linux} ${VERSION:-$VERSION_ID}") || uname -sr
}
