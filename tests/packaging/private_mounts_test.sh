#!/usr/bin/env bash
# The mount-namespace set-up of the fresh-tree and container tests
# (tests/support/private_mounts.sh) in a chroot, as package builders enter
# one, for each case: / only a folder of a mount the chroot cannot see
# (pbuilder, sbuild, a plain mmdebstrap tree), and / a mount point of its own.
# The surrounding mounts share, as on a machine that systemd booted. In the
# chroot a namespace mounts a file system below the scratch folder, as the
# tests mount their overlay; while it is there, the chroot's own view must
# not have it, and at the end no mount and no scratch folder may be left.
#
# The chroot is this machine's /usr (bound) and little else, on a tmpfs in a
# mount namespace of the test's own.
# Needs root (mount, chroot); without it, it says so and is skipped.
#
#   private_mounts_test.sh
set -euo pipefail
helper=$(cd "$(dirname "$0")/../support" && pwd)/private_mounts.sh
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: a chroot and mounts need root"
  exit 77
fi

# What runs in the chroot: the set-up, a mount below the scratch folder in
# the namespace, and the checks from outside it.
check='
set -euo pipefail
. /private_mounts.sh
fail() { echo "FAIL ($1): $2"; exit 1; }
work=$(mktemp -d)
mkdir "$work/root"
private_scratch "$work" || fail "$1" "private_scratch"
unshare --mount --propagation unchanged -- /bin/bash -c "
  set -e
  . /private_mounts.sh
  private_namespace \"\$1\"
  mount -t tmpfs namespace-only \"\$1/root\"
  touch \"\$1/root/inside\" \"\$1/up\"
  for _ in \$(seq 200); do [ -e \"\$1/done\" ] && exit 0; sleep 0.05; done
  exit 1
" inner "$work" &
inner=$!
for _ in $(seq 200); do [ -e "$work/up" ] || ! kill -0 $inner 2>/dev/null && break; sleep 0.05; done
[ -e "$work/up" ] || { wait $inner || true; fail "$1" "the namespace did not mount below the scratch folder"; }
leaked=no
if mountpoint -q "$work/root" || [ -e "$work/root/inside" ]; then leaked=yes; fi
touch "$work/done"
wait $inner || fail "$1" "the namespace ended with an error"
[ $leaked = no ] || fail "$1" "what the namespace mounted reached the chroot'"'"'s own mounts"
release_scratch "$work" || fail "$1" "release_scratch"
[ ! -e "$work" ] || fail "$1" "the scratch folder is left"
! grep -q " $work" /proc/self/mountinfo || fail "$1" "a mount is left: $(grep " $work" /proc/self/mountinfo)"
echo "$1: the namespace'"'"'s mount stayed in it; nothing left"
'

. "$helper"
# The scaffolding's own mounts stay in a namespace of the test's own, by the
# same set-up: nothing of it reaches this machine's mounts, wherever the test
# runs (on the machine, or itself in a chroot).
top=$(mktemp -d)
trap 'release_scratch "$top"' EXIT
private_scratch "$top"

run_case() {  # CASE: folder | mount-point
  unshare --mount --propagation unchanged -- /bin/bash -c '
    set -e
    top=$1 case=$2 helper=$3 check=$4
    . "$helper"
    private_namespace "$top"
    # A file system whose mounts are shared, as on a machine that systemd
    # booted; the chroot is a folder of it, or a mount point of its own.
    base=$top/$case
    mkdir "$base"
    mount -t tmpfs base "$base"
    mount --make-shared "$base"
    root=$base/root
    mkdir -p "$root/usr" "$root/proc" "$root/tmp" "$root/dev"
    [ "$case" = folder ] || mount --bind "$root" "$root"
    mount --rbind /usr "$root/usr"
    for d in bin sbin lib lib32 lib64; do
      if [ -L "/$d" ]; then ln -s "$(readlink "/$d")" "$root/$d"
      elif [ -d "/$d" ]; then mkdir "$root/$d"; mount --rbind "/$d" "$root/$d"; fi
    done
    touch "$root/dev/null"
    mount --bind /dev/null "$root/dev/null"
    mount -t proc proc "$root/proc"
    cp "$helper" "$root/private_mounts.sh"
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin /bin/bash -c "$check" check "$case"
  ' private-mounts "$top" "$1" "$helper" "$check"
}

status=0
for case in folder mount-point; do run_case "$case" || status=1; done
exit $status
