# Sourced by scripts/package and scripts/test: cross builds for another
# architecture (arm64), inside scripts/debian-tree's cross tree, where
# ICS307_CROSS names the architecture the tree builds for.

# The CMake options of a cross build for ARCH: the toolchain file (compiler,
# the arm64 libraries, qemu-aarch64 for ctest), a release build through
# ccache, and no part that cannot run or means nothing there: the benchmarks
# (timing under an emulator is not the Pi's), the emulated machines, the
# package test (scripts/package --arch ARCH --check checks the package), the
# display servers and screen readers (none in the cross tree).
ics307_cross_options() {
  local triplet
  case $1 in
    arm64) triplet=aarch64-linux-gnu ;;
    *) echo "no cross build for $1" >&2; return 1 ;;
  esac
  echo -DCMAKE_TOOLCHAIN_FILE="$ICS307_ROOT/cmake/$triplet.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DICS307_SANITIZE=OFF -DICS307_WINDOW=ON -DICS307_BENCH=OFF -DICS307_EMULATED_TEST=OFF \
    -DICS307_PACKAGE_TEST=OFF -DICS307_DISPLAY_TEST=OFF
}

# The project's version, from the top CMakeLists.txt.
ics307_project_version() {
  sed -n 's/^project(ics307 VERSION \([0-9.]*\).*/\1/p' "$ICS307_ROOT/CMakeLists.txt"
}

# scripts/test --arch ARCH [--only-build]. On the build machine: makes sure
# the kernel runs ARCH programs (binfmt_misc, through Debian's
# qemu-user-static: the tests that start a program of the build themselves,
# such as the Hamlib clients' or the notification tests', start an arm64
# program), then enters the Debian 13 cross tree. Inside it: builds the suite
# and (unless ONLY_BUILD is true) runs it with ctest, which starts each test
# binary under qemu-aarch64 itself.
ics307_cross_test() {
  local arch=$1 only_build=${2:-false} qemu
  case $arch in
    arm64) qemu=qemu-aarch64 ;;
    *) echo "test: no cross build for $arch (arm64 only)" >&2; return 2 ;;
  esac
  if [ -z "${ICS307_CROSS:-}" ]; then
    ics307_binfmt "$qemu" || return 1
    "$ICS307_ROOT/scripts/debian-tree" run trixie "$(dpkg --print-architecture)+$arch" -- \
      scripts/test --arch "$arch" $($only_build && echo --only-build)
    return
  fi
  [ "$ICS307_CROSS" = "$arch" ] || { echo "test: this tree builds for $ICS307_CROSS, not $arch" >&2; return 1; }
  local build start status=0
  build=$(ics307_build_dir)
  start=$SECONDS
  echo "== cross-building the $arch suite in $build on $(ics307_release)"
  cmake -S "$ICS307_ROOT" -B "$build" -G Ninja $(ics307_cross_options "$arch") >/dev/null &&
    cmake --build "$build" || return 1
  echo "== built in $((SECONDS - start)) s"
  $only_build && return 0
  start=$SECONDS
  echo "== tests, $arch under $qemu ($($qemu --version | head -n 1)), $(ics307_release)"
  ctest --test-dir "$build" --output-on-failure || status=1
  echo "== ran in $((SECONDS - start)) s"
  return $status
}

# The kernel starts programs of another architecture through QEMU: NAME
# (qemu-aarch64) registered with binfmt_misc, with the F flag, so that it
# also works inside a chroot that has no emulator at that path. The
# registration is the tests' own (tests/support/binfmt.sh), after the
# packages it uses are installed.
ics307_binfmt() {
  [ "$1" = qemu-aarch64 ] || { echo "test: no emulator registration for $1" >&2; return 1; }
  ics307_install qemu-user-static binfmt-support || return 1
  (
    fail() { echo "test: $*" >&2; exit 1; }
    . "$ICS307_ROOT/tests/support/binfmt.sh"
    binfmt_arm64
  )
}
