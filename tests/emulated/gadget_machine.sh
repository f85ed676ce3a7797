# Sourced by the tests that present a USB device model on the emulated
# machine's gadget stack: builds its root (busybox, the init script and the
# boot piece it sources, the wire test program, libtirvo.so with the
# libraries both need, the device program under its own name and the
# kernel's modules) and boots it. The model's record comes back on
# the second serial port, a file; QEMU is given no device of this machine.
#
#   gadget_root CACHE WORK INIT GUEST LIBRARY GADGET    fills $WORK/root
#   gadget_boot CACHE WORK SECONDS                      builds the initrd, boots, shows the console;
#                                                       fails unless the guest reported success
#   gadget_test CACHE WORK INIT GUEST LIBRARY GADGET SECONDS CHECK BARS
#                                                       a whole test: the kernel fetched, the root with
#                                                       the bar values in /bars, the boot, and CHECK
#                                                       run on the record with the bar values

gadget_root() {
  local cache=$1 work=$2 init=$3 guest=$4 library=$5 gadget=$6 root=$2/root lib applet
  rm -rf "$work"
  mkdir -p "$root"/{bin,lib,lib64,modules,proc,sys,dev,tmp}
  cp /bin/busybox "$root/bin/busybox"
  for applet in sh mount insmod cat sleep dd printf poweroff echo grep kill mkdir dmesg tail timeout readlink ls \
                head ln; do
    ln -s busybox "$root/bin/$applet"
  done
  cp "$init" "$root/init"
  cp "$(dirname "${BASH_SOURCE[0]}")/guest_boot.sh" "$root/lib/"
  cp "$guest" "$root/bin/wire_guest"
  cp "$gadget" "$root/bin/"
  cp "$library" "$root/lib/"
  cp "$cache"/modules/*.ko "$cache"/modules/order.* "$root/modules/"
  # The program's libraries (libftdi1 and libusb among them) as this machine
  # has them: the same Debian release as the guest's kernel.
  for lib in $( (ldd "$guest"; ldd "$library") | awk '$3 ~ /^\// {print $3} $1 ~ /^\/lib/ {print $1}' | sort -u); do
    case $lib in
      */ld-linux*) mkdir -p "$root$(dirname "$lib")"; cp -L "$lib" "$root$lib" ;;
      *) cp -L "$lib" "$root/lib/" ;;
    esac
  done
}

gadget_boot() {
  local cache=$1 work=$2 seconds=$3 status=0
  (cd "$work/root" && find . | cpio -o -H newc --quiet) | gzip -1 > "$work/initrd.gz"
  # The machine's clock counts the instructions it runs (-icount, 1 ns
  # each), not this host's time: a busy host machine slows the whole machine
  # down, but cannot make a driver's request time out, a model's byte start
  # late or a bit-bang state come out late in the guest's own time, which is
  # the time every record is kept in. sleep=off: while the machine idles,
  # its clock goes on to its next timer at once. Nothing in it waits on this
  # host while it runs. One CPU: QEMU runs counted instructions on one host
  # thread anyway, and Linux does not bring a second CPU up under -icount.
  #
  # no_timer_check: the kernel's boot-time test of the timer interrupt
  # counts ticks in a busy wait, and panics ("IO-APIC + timer doesn't work")
  # when the emulated CPU falls behind its clock; the emulated timer is
  # sound, so the test is skipped, as the kernel does by itself on KVM.
  timeout "$seconds" qemu-system-x86_64 -machine pc -accel tcg -icount shift=0,sleep=off -smp 1 -m 256 \
    -nodefaults -no-reboot \
    -display none -vga none \
    -kernel "$cache/vmlinuz" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 quiet loglevel=1 panic=-1 no_timer_check rdinit=/init tirvo_wire_guest" \
    -chardev "file,id=console,path=$work/console.txt" -serial chardev:console \
    -chardev "file,id=records,path=$work/records.txt" -serial chardev:records \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 || status=$?
  echo "--- guest console (tail)"
  tail -n 60 "$work/console.txt" || true
  if [ "$status" -ne 1 ]; then
    echo "the guest did not pass (QEMU exit status $status)" >&2
    return 1
  fi
}

gadget_test() {
  local cache=$1 work=$2 seconds=$7 check=$8 bars=$9
  "$(dirname "${BASH_SOURCE[0]}")/fetch_kernel.sh" "$cache"
  gadget_root "$cache" "$work" "$3" "$4" "$5" "$6"
  echo "$bars" > "$work/root/bars"
  gadget_boot "$cache" "$work" "$seconds"
  "$check" "$work/records.txt" "$bars"
}
