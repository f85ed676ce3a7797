# Sourced by the tests that run another architecture's programs in a tree
# (chroot) of that architecture: binfmt_arm64 makes this kernel run arm64
# programs through Debian's static qemu-aarch64, or calls fail.
#
# binfmt_misc is the kernel's, not a tree's: once the emulator is registered
# with the F flag (the kernel opens it at registration), every chroot can run
# arm64 programs without a copy of the emulator inside. So this works the
# same on this machine and inside scripts/debian-tree's tree, whose /proc is
# this machine's. Debian's own registration is used: binfmt-support's
# update-binfmts with qemu-user-static's entry (Debian 12), or the
# systemd-binfmt line that qemu-user-binfmt ships in /usr/lib/binfmt.d
# (Debian 13), written to the kernel as systemd-binfmt would on a booted
# system.
binfmt_arm64() {
  local dir=/proc/sys/fs/binfmt_misc conf=/usr/lib/binfmt.d/qemu-aarch64.conf line flags
  if [ ! -e "$dir/register" ]; then
    # Without systemd as the first process nothing mounts it.
    mount -t binfmt_misc binfmt_misc "$dir" 2>/dev/null ||
      fail "cannot mount binfmt_misc on $dir (needs root)"
  fi
  if [ -e "$dir/qemu-aarch64" ]; then
    grep -qx enabled "$dir/qemu-aarch64" || echo 1 >"$dir/qemu-aarch64"
  elif command -v update-binfmts >/dev/null && [ -e /usr/share/binfmts/qemu-aarch64 ]; then
    update-binfmts --enable qemu-aarch64 >/dev/null || fail "update-binfmts --enable qemu-aarch64 failed"
  elif [ -e "$conf" ]; then
    line=$(grep -v '^[#;]' "$conf" | grep -m1 '^:qemu-aarch64:')
    [ -n "$line" ] || fail "no qemu-aarch64 line in $conf"
    # A chroot has no emulator of its own: the kernel must hold it open (F).
    flags=${line##*:}
    case $flags in *F*) ;; *) line=${line}F ;; esac
    printf '%s' "$line" >"$dir/register" || fail "the kernel refused $conf's qemu-aarch64 line"
  else
    fail "no qemu-aarch64 to register: install qemu-user-static and binfmt-support"
  fi
  grep -q '^flags:.*F' "$dir/qemu-aarch64" ||
    fail "qemu-aarch64 is registered without the F flag ($(grep '^interpreter' "$dir/qemu-aarch64")): a chroot cannot reach its interpreter; update-binfmts --disable qemu-aarch64, then install qemu-user-static"
  grep -qx enabled "$dir/qemu-aarch64" || fail "qemu-aarch64 is registered but disabled"
}
