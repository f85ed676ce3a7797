#!/usr/bin/env bash
# A port over the network as a user sets it up: Debian's ser2net, as it ships
# (fetched with apt-get download, never installed here), serves the emulated
# machine's second 16550 (the guest's /dev/ttyS1) with the configuration the
# README shows, only the device path changed; the tuning cycle runs through
# libtirvo.so on rfc2217://127.0.0.1:2217 inside the same machine, and QEMU's
# trace of the 16550 is decoded on the host into the words the chip latches.
#
#   run_ser2net_test.sh KERNEL_CACHE SER2NET_CACHE WORK_DIR SER2NET_GUEST LIBTIRVO SER2NET_CHECK README
#
# QEMU is given no device of this machine: every chardev is a file, and the
# machine has no network but its own loopback.
set -euo pipefail
kernel=$(realpath "$1") cache=$(realpath -m "$2") work=$(realpath -m "$3") guest=$4 library=$5 check=$6 readme=$7
here=$(cd "$(dirname "$0")" && pwd)

# The ends, the thresholds of the output code and a spread between them.
bars="100 101 400 750 751 1500 1501 3000 3001 1234 2345 4567 5999 6000"

"$here/fetch_kernel.sh" "$kernel"
"$here/fetch_ser2net.sh" "$cache"

rm -rf "$work"
root=$work/root
mkdir -p "$root"/{bin,lib,lib64,proc,sys,dev,tmp,run,etc,usr/sbin}
cp /bin/busybox "$root/bin/busybox"
for applet in sh mount cat sleep dd printf poweroff echo grep ip kill mkdir; do
  ln -s busybox "$root/bin/$applet"
done
# As on Debian: /var/run and /var/lock lie in /run, a tmpfs the init mounts.
mkdir -p "$root/var"
ln -s /run "$root/var/run"
ln -s /run/lock "$root/var/lock"
cp "$here/ser2net_init.sh" "$root/init"
cp "$here/guest_boot.sh" "$root/lib/"
cp "$guest" "$root/bin/ser2net_guest"
echo "$bars" > "$root/bars"

# The README's configuration, as written, with the guest's device in place
# of the example adapter.
sed -n '/^```yaml$/,/^```$/p' "$readme" | sed '1d;$d' |
  sed 's|serialdev,[^,]*,|serialdev,/dev/ttyS1,|' > "$root/etc/ser2net.yaml"
grep -q 'serialdev,/dev/ttyS1,' "$root/etc/ser2net.yaml" || { echo "no ser2net configuration in $readme" >&2; exit 1; }
echo "--- /etc/ser2net.yaml in the guest"
cat "$root/etc/ser2net.yaml"

# ser2net where Debian puts it, with its gensio modules in the folder the
# library looks in; the ones that find their libraries.
cp "$cache/root/usr/sbin/ser2net" "$root/usr/sbin/"
cachelibs="$cache/root/usr/lib/x86_64-linux-gnu:$cache/root/lib/x86_64-linux-gnu"
modules=()
for m in "$cache"/root/usr/libexec/*/gensio/*/*.so; do
  LD_LIBRARY_PATH=$cachelibs ldd "$m" | grep -q 'not found' && continue
  dir=${m#"$cache/root"}
  mkdir -p "$root$(dirname "$dir")"
  cp "$m" "$root$dir"
  modules+=("$m")
done
# The runtime libraries of all of them, and the loader.
for lib in $( (ldd "$guest"; ldd "$library"; for f in "$cache/root/usr/sbin/ser2net" "${modules[@]}"; do
                 LD_LIBRARY_PATH=$cachelibs ldd "$f"; done) |
             awk '$3 ~ /^\// {print $3} $1 ~ /^\/lib/ {print $1}' | sort -u); do
  case $lib in
    */ld-linux*) mkdir -p "$root$(dirname "$lib")"; cp -L "$lib" "$root$lib" ;;
    *) cp -L "$lib" "$root/lib/" ;;
  esac
done
# The library under test last, over the one the program was linked with.
cp "$library" "$root/lib/"
(cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 > "$work/initrd.gz"

echo memory_region_ops_write > "$work/events"
status=0
timeout 150 qemu-system-x86_64 -machine pc -accel tcg -m 256 -nodefaults -no-reboot \
  -display none -vga none \
  -kernel "$kernel/vmlinuz" -initrd "$work/initrd.gz" \
  -append "console=ttyS0 quiet loglevel=1 panic=-1 rdinit=/init tirvo_ser2net_guest" \
  -chardev "file,id=console,path=$work/console.txt" -serial chardev:console \
  -chardev "file,id=port1,path=$work/ttyS1.out" -device isa-serial,index=1,chardev=port1 \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
  -trace "events=$work/events" -D "$work/trace.log" || status=$?

echo "--- ser2net $(cat "$cache/version") ($(cut -d' ' -f1 "$cache/packages" | paste -sd' '))"
echo "--- guest console (tail)"
tail -n 40 "$work/console.txt" || true
# isa-debug-exit turns the guest's 0 into 1.
if [ "$status" -ne 1 ]; then
  echo "the guest did not pass (QEMU exit status $status)" >&2
  exit 1
fi
"$check" "$work/trace.log" 2 $bars
