#!/usr/bin/env bash
# Installs a package as a user would, `apt-get install ./ics307_….deb`, on a
# fresh minimal tree of this machine's release and of the package's own
# architecture, and starts the installed programs there: `ics307 --version`
# and `tirvo-ports` (which lists nothing: the tree has no /sys and no
# devices). A tree of another architecture (arm64 on an amd64 machine) is
# made and run through Debian's qemu-user, registered with binfmt_misc
# (tests/support/binfmt.sh).
#
# The tree is what mmdebstrap makes with --variant=apt (Essential packages and
# apt) from the Debian archives this machine's apt reads (its mirror, the
# release's updates and security archives). It is made once and kept in
# ICS307_CACHE (default /var/cache/ics307), keyed by release, architecture and
# those archives; each run installs on a throwaway overlay of it, so the tree
# stays fresh, and keeps the downloaded packages and apt's lists and caches
# for the next run. Needs root (mmdebstrap, mount, chroot) and the mirror; without either
# it fails.
#
#   install_test.sh DEB [GUEST_DIR PACKAGE...]
#
# With GUEST_DIR, the installed tree then becomes the root of an emulated
# machine of that architecture: the PACKAGEs are added to it with apt, and
# GUEST_DIR gets root.img (the tree as an ext4 file system), kernel.deb (the
# Debian kernel package that linux-image-ARCH depends on) and busybox.deb
# (busybox-static, for the machine's first file system), all from the
# mirror; GUEST_DIR/ready is written last.
set -euo pipefail
deb=$(realpath "$1")
shift
guest=
if [ $# -gt 0 ]; then guest=$(realpath -m "$1"); shift; fi
extra=("$@")
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "installing on a fresh tree needs root (mmdebstrap, mount, chroot)"
command -v mmdebstrap >/dev/null || fail "no mmdebstrap to make a fresh tree with (Debian package mmdebstrap)"

. "$(dirname "$0")/../support/debian_sources.sh"
support=$(cd "$(dirname "$0")/../support" && pwd)
. "$support/private_mounts.sh"
. "$support/inherited_fds.sh"
# The package's architecture, not necessarily this machine's.
arch=$(dpkg-deb -f "$deb" Architecture)
arch_opts=()
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  [ "$arch" = arm64 ] || fail "no emulator set up for a $arch package (arm64 only)"
  . "$(dirname "$0")/../support/binfmt.sh"
  binfmt_arm64
  # binfmt_arm64 has made sure of the emulator; mmdebstrap's own check of it
  # would want arch-test besides.
  arch_opts=(--architectures="$arch" --skip=check/qemu)
fi
cache=${ICS307_CACHE:-/var/cache/ics307}
key=$(printf '%s\n' "$release" "$arch" "$sources" bare-v1 | sha256sum | cut -c1-12)
tree=$cache/fresh-trees/$release-$arch-bare-$key
# apt's lists and caches and the downloaded packages, kept for the next run.
archives=$cache/apt-archives/$release-$arch lists=$cache/apt-lists/$release-$arch
apt_cache=$cache/apt-cache/$release-$arch
mkdir -p "$cache/fresh-trees" "$archives/partial" "$lists/partial" "$apt_cache/archives"

# Make the tree once; one install at a time (they share the kept packages),
# a second caller waits for the first.
exec 9>"$cache/fresh-trees/.lock-$release-$arch-bare"
flock 9
if [ ! -d "$tree" ]; then
  echo "install_test: making a fresh $release $arch tree in $tree (once; a minute or two)" >&2
  rm -rf "$tree.part"
  include=()
  grep -q ' https:' <<<"$sources" && include=(--include=ca-certificates)
  # With no descriptor of this script's or its caller's open (the lock on 9
  # among them): mmdebstrap's pipe to apt must get a number dash takes.
  without_inherited_fds mmdebstrap --variant=apt --mode=root --skip=check/empty "${arch_opts[@]}" "${include[@]}" \
    "$release" "$tree.part" - <<<"$sources" \
    >"$tree.log" 2>&1 || { tail -n 30 "$tree.log" >&2; fail "mmdebstrap could not make the $release tree"; }
  mv "$tree.part" "$tree"
  find "$cache/fresh-trees" -maxdepth 1 -name "$release-$arch-bare-*" ! -name "$(basename "$tree")*" \
    -exec rm -rf {} + 2>/dev/null || true
fi

# The package's dependencies, installed once on top of the fresh tree and kept
# beside it (an overlay's upper folder), keyed by what apt would install with
# the package there today: each run asks apt that again on the fresh tree
# with its lists brought up to date, so a new version of any of them in the
# archive, or a changed Depends, makes a new one. On an arm64 tree under
# qemu-user their maintainer scripts take minutes; the package's own run
# every time.
deps_trees=$cache/deps-trees
mkdir -p "$deps_trees"

work=$(mktemp -d)
trap 'release_scratch "$work"' EXIT
mkdir -p "$work/fresh/upper" "$work/fresh/work" "$work/fresh/root" \
         "$work/full/upper" "$work/full/work" "$work/full/root"
private_scratch "$work" || fail "could not make $work a private mount (/ is no mount point here)"

# In a mount namespace of its own: the overlays, /proc, a /dev with only
# the null and random nodes (no device of this machine), and the kept
# packages; all of it goes with the namespace, whether or not / is a mount
# point here (tests/support/private_mounts.sh).
status=0
unshare --mount --propagation unchanged -- /bin/bash -c '
  set -e
  tree=$1 work=$2 archives=$3 deb=$4 guest=$5 release=$6 deps_trees=$8 lists=$9 apt_cache=${10}
  . "$7"
  shift 10
  private_namespace "$work"
  cp "$deb" "$work/"
  deb=$(basename "$deb")
  # mount_tree NAME LOWER: the overlay $work/NAME/root on LOWER (folders,
  # the topmost first), and what a chroot there needs.
  mount_tree() {
    root=$work/$1/root
    mount -t overlay overlay -o "lowerdir=$2,upperdir=$work/$1/upper,workdir=$work/$1/work" "$root"
    mount -t proc proc "$root/proc"
    mount -t tmpfs -o mode=755 tmpfs "$root/dev"
    for n in null zero full random urandom; do
      touch "$root/dev/$n"
      mount --bind "/dev/$n" "$root/dev/$n"
    done
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    mount --bind "$apt_cache" "$root/var/cache/apt"
    mount --bind "$archives" "$root/var/cache/apt/archives"
    mount --bind "$lists" "$root/var/lib/apt/lists"
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    # A throwaway tree: dpkg need not wait for each file to reach the disk.
    echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/throwaway-tree"
    cp "$work/$deb" "$root/tmp/"
  }
  # unmount_tree: what mount_tree mounted below the root, and what it wrote.
  unmount_tree() {
    umount "$root/var/lib/apt/lists" "$root/var/cache/apt/archives" "$root/var/cache/apt" "$root/tmp" "$root/dev/"* "$root/dev" "$root/proc"
    rm -f "$root/etc/dpkg/dpkg.cfg.d/throwaway-tree"
  }
  inside() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
           DEBIAN_FRONTEND=noninteractive "$@"; }
  step() { echo "install_test: $(date +%T) $*" >&2; }

  # What apt installs with the package on the fresh tree, with its lists
  # brought up to date. This machine'"'"'s apt (the tree'"'"'s release) does that
  # on the tree, as mmdebstrap does: with its root, status, configuration and
  # sources, and the tree'"'"'s architecture. On a tree of another architecture
  # that spares the emulator apt'"'"'s own work (the lists unpacked and indexed,
  # the search); the install itself is the tree'"'"'s own apt, below.
  mount_tree fresh "$tree"
  tree_arch=$(dpkg-deb -f "$work/$deb" Architecture)
  mkdir -p "$apt_cache/outside"
  cat >"$work/apt.conf" <<EOC
Dir "$root/";
Dir::State::Status "$root/var/lib/dpkg/status";
Dir::Cache "$apt_cache/outside/";
Dir::Cache::Archives "$root/var/cache/apt/archives/";
APT::Architecture "$tree_arch";
APT::Architectures "$tree_arch";
APT::Sandbox::User "root";
EOC
  outside() { APT_CONFIG=$work/apt.conf DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"; }
  step apt-get update
  outside apt-get update -q >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; echo "FAIL: apt-get update"; exit 1; }
  outside apt-get install -s -q "$root/tmp/$deb" >"$work/simulated" 2>&1 ||
    { cat "$work/simulated"; echo "FAIL: apt-get install ./$deb cannot be done on a fresh tree"; exit 1; }
  grep "^Inst " "$work/simulated" | grep -v "^Inst ics307 " >"$work/dependencies" || true
  grep -q "^Inst ics307 " "$work/simulated" ||
    { cat "$work/simulated"; echo "FAIL: apt would not install ./$deb on a fresh tree"; exit 1; }
  key=$( (basename "$tree"; cat "$work/dependencies") | sha256sum | cut -c1-12)
  deps=$deps_trees/$release-$tree_arch-$key
  if [ ! -d "$deps" ]; then
    # Once for these versions: exactly what apt chose above, marked as
    # installed for the package (automatically), as apt would have left them.
    step "apt-get install the package'"'"'s $(wc -l <"$work/dependencies") dependencies (once for these versions)"
    sed -n "s/^Inst \([^ ]*\) \(\[[^]]*\] \)\{0,1\}(\([^ ]*\) .*/\1=\3/p" "$work/dependencies" >"$work/wanted"
    if [ -s "$work/wanted" ]; then
      inside apt-get install -y -q --no-install-recommends $(cat "$work/wanted") >>"$work/apt.log" 2>&1 ||
        { tail -n 40 "$work/apt.log"; echo "FAIL: apt-get install the dependencies on a fresh tree"; exit 1; }
      inside apt-mark auto $(sed "s/=.*//" "$work/wanted") >/dev/null
    fi
  else
    step "the package'"'"'s dependencies: the kept tree for these versions ($(basename "$deps"))"
  fi
  unmount_tree
  umount "$root"
  if [ ! -d "$deps" ]; then
    # The fresh tree'"'"'s upper folder is the kept one, in place of the older.
    rm -f "$work/fresh/upper/etc/resolv.conf"
    find "$deps_trees" -maxdepth 1 -name "$release-$tree_arch-*" -exec rm -rf {} +
    mv "$work/fresh/upper" "$deps.part"
    mv "$deps.part" "$deps"
  fi

  # The package itself, with apt, on the fresh tree and its dependencies;
  # apt finds nothing else to install.
  mount_tree full "$deps:$tree"
  step apt-get install "./$deb"
  inside apt-get install -y -q "/tmp/$deb" >"$work/install.log" 2>&1 ||
    { tail -n 40 "$work/install.log"; echo "FAIL: apt-get install ./$deb on a fresh tree"; exit 1; }
  cat "$work/install.log" >>"$work/apt.log"
  grep -q "^0 upgraded, 1 newly installed, 0 to remove" "$work/install.log" ||
    { cat "$work/install.log"; echo "FAIL: apt installed more than the package on its kept dependencies"; exit 1; }
  step ics307 --version, tirvo-ports
  inside ics307 --version >"$work/version" 2>&1 || { cat "$work/version"; echo "FAIL: ics307 --version"; exit 1; }
  inside tirvo-ports >"$work/ports" 2>&1 || { cat "$work/ports"; echo "FAIL: tirvo-ports"; exit 1; }
  inside dpkg-query -W -f "\${Version}" ics307 >"$work/installed"
  [ -n "$guest" ] || exit 0

  # The root of an emulated machine: the installed tree with the packages
  # asked for, and the kernel and busybox packages beside it.
  arch=$(inside dpkg --print-architecture)
  if [ $# -gt 0 ]; then
    step apt-get install "$@"
    inside apt-get install -y -q --no-install-recommends "$@" >>"$work/apt.log" 2>&1 ||
      { tail -n 40 "$work/apt.log"; echo "FAIL: apt-get install $* beside the package"; exit 1; }
  fi
  kernel=$(inside apt-cache depends "linux-image-$arch" | sed -n "s/^ *Depends: \(linux-image-[^ ]*\)\$/\1/p" | head -n1)
  [ -n "$kernel" ] || { echo "FAIL: no kernel package that linux-image-$arch depends on"; exit 1; }
  step apt-get download "$kernel" busybox-static
  # Into the kept packages, so that the next run finds them there.
  inside sh -c "cd /var/cache/apt/archives && apt-get download -q $kernel busybox-static" >>"$work/apt.log" 2>&1 ||
    { tail -n 20 "$work/apt.log"; echo "FAIL: apt-get download $kernel busybox-static"; exit 1; }
  rm -rf "$guest"
  mkdir -p "$guest"
  cp "$(ls -t "$archives/${kernel}_"*"_$arch.deb" | head -n1)" "$guest/kernel.deb"
  cp "$(ls -t "$archives/busybox-static_"*"_$arch.deb" | head -n1)" "$guest/busybox.deb"
  unmount_tree
  step "mke2fs -d (the installed tree as an ext4 file system)"
  size=$(( $(du -sm "$root" | cut -f1) * 5 / 4 + 128 ))
  : >"$guest/root.img"
  mke2fs -q -t ext4 -L ics307-guest -d "$root" "$guest/root.img" "${size}M" ||
    { echo "FAIL: mke2fs -d"; exit 1; }
  echo "$release $arch ics307 $(cat "$work/installed")" >"$guest/ready"
' install-test "$tree" "$work" "$archives" "$deb" "$guest" "$release" \
  "$support/private_mounts.sh" "$deps_trees" "$lists" "$apt_cache" "${extra[@]}" >&2 || status=$?
[ $status -eq 0 ] || fail "the package on a fresh $release tree (see above)"

version=$(dpkg-deb -f "$deb" Version)
[ "$(cat "$work/installed")" = "$version" ] || fail "installed version '$(cat "$work/installed")', not $version"
grep -qx "ics307 ${version%%+*}" "$work/version" || fail "ics307 --version said: $(cat "$work/version")"
echo "install_test: $(basename "$deb") installed on a fresh $release tree; ics307 --version: $(cat "$work/version")"
echo "install_test: tirvo-ports there:"
sed 's/^/  /' "$work/ports"
