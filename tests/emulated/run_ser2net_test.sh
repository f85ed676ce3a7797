#!/usr/bin/env bash
# A port on another machine, reached as users reach one: Debian's ser2net, as
# it ships (fetched with apt-get download, never installed here), serves the
# emulated machine's second 16550 (the guest's /dev/ttyS1) with the
# configuration the user docs show, only the device path changed. The
# program runs on this machine and reaches it across the emulated machine's
# network: QEMU's user networking (restrict=on, so the guest reaches nothing
# but what is forwarded to it) forwards a port of 127.0.0.1 to ser2net, and
# a relay of ours on 127.0.0.1 in front of it passes the program's bytes on
# in bunches, as they reach a server at the end of a network, so that ser2net
# reads many requests at once. Two starts of the program tune every bar;
# QEMU's trace of the 16550 is decoded into the words the chip latches.
#
#   run_ser2net_test.sh KERNEL_CACHE SER2NET_CACHE WORK_DIR SER2NET_CLIENT LIBTIRVO SER2NET_CHECK DOC [tls]
#
# With tls, ser2net serves the port inside TLS with client certificates, as
# the docs' second configuration says (ssl(...,clientauth) and an authdir),
# and the program connects with rfc2217s://, from a throwaway PKI made here
# (tests/support/make_pki.sh). First clients that must be refused, each with
# one report and no line moved: our certificate from another CA, a
# self-signed one, none, one whose CN has no folder under the authdir; and a
# server that the program must refuse before sending anything: one whose
# certificate is not from the CA it was given, one reached by an address
# its certificate does not carry. Then the two starts that tune.
#
# The client runs with LIBTIRVO's folder first on its library path, so any
# build of the library can be put to the test. QEMU is given no device of
# this machine: every chardev is a file, and its network is user networking
# with forwards from 127.0.0.1 only.
set -euo pipefail
kernel=$(realpath "$1") cache=$(realpath -m "$2") work=$(realpath -m "$3") client=$4 library=$(realpath "$5")
check=$6 doc=$7 mode=${8:-plain}
here=$(cd "$(dirname "$0")" && pwd)
case $mode in plain) block=1 ;; tls) block=2 ;; *) echo "mode: plain or tls" >&2; exit 2 ;; esac

# The ends, the thresholds of the output code and a spread between them.
bars="100 101 400 750 751 1500 1501 3000 3001 1234 2345 4567 5999 6000"
bunchMs=5

"$here/fetch_kernel.sh" "$kernel"
"$here/fetch_ser2net.sh" "$cache"

rm -rf "$work"
root=$work/root
mkdir -p "$root"/{bin,lib,proc,sys,dev,tmp,run,etc,usr/sbin,modules}
cp /bin/busybox "$root/bin/busybox"  # statically linked
for applet in sh mount cat sleep dd printf poweroff echo grep ip kill mkdir insmod nc ping; do
  ln -s busybox "$root/bin/$applet"
done
# As on Debian: /var/run and /var/lock lie in /run, a tmpfs the init mounts.
mkdir -p "$root/var"
ln -s /run "$root/var/run"
ln -s /run/lock "$root/var/lock"
cp "$here/ser2net_init.sh" "$root/init"
cp "$here/guest_boot.sh" "$root/lib/"
for m in $(cat "$kernel/modules/order.net"); do cp "$kernel/modules/$m.ko" "$root/modules/"; done
cp "$kernel/modules/order.net" "$root/modules/"

# The docs' configuration (the first YAML block of the page, or the second
# with tls), as written, with the guest's device in place of the example
# adapter.
awk -v n="$block" '/^```$/ { inside = 0 } inside && count == n { print } /^```yaml$/ { inside = 1; count++ }' "$doc" |
  sed 's|serialdev,[^,]*,|serialdev,/dev/ttyS1,|' > "$root/etc/ser2net.yaml"
grep -q 'serialdev,/dev/ttyS1,' "$root/etc/ser2net.yaml" || { echo "no ser2net configuration in $doc" >&2; exit 1; }
if [ "$mode" = tls ]; then
  # The bench's certificate and key where the configuration names them, and
  # the CA of the program's certificate under the authdir, in the folder of
  # its CN, hashed (openssl rehash: the guest has no openssl).
  pki=$work/pki
  "$here/../support/make_pki.sh" "$pki"
  grep -q 'ssl(key=/etc/ser2net/server.key,cert=/etc/ser2net/server.crt,clientauth)' "$root/etc/ser2net.yaml" &&
    grep -q 'authdir: /etc/ser2net/auth$' "$root/etc/ser2net.yaml" ||
    { echo "the TLS configuration in $doc is not the one this test sets up" >&2; exit 1; }
  allowed=$root/etc/ser2net/auth/ics307-client/allowed_certs
  mkdir -p "$allowed"
  cp "$pki/server.crt" "$pki/server.key" "$root/etc/ser2net/"
  cp "$pki/ca.crt" "$allowed/"
  openssl rehash "$allowed"
  ls -l "$allowed"
fi
echo "--- /etc/ser2net.yaml in the guest"
cat "$root/etc/ser2net.yaml"

# ser2net where Debian puts it, with the gensio modules that find all their
# libraries in the cache, in the folder the library looks in; the libraries
# and the loader from the cache alone, whatever this machine has. The list
# ("PATH-IN-GUEST PATH-IN-CACHE-ROOT") is worked out once for a fetched
# cache and kept in it: its hundreds of readelf calls take minutes on a busy
# machine.
list=$cache/guest-files
if [ ! -s "$list" ] || [ "$list" -ot "$cache/packages" ]; then
  files=("$cache/root/usr/sbin/ser2net")
  for m in "$cache"/root/usr/libexec/*/gensio/*/*.so; do
    "$here/elf_closure.sh" "$cache/root" "$m" >/dev/null 2>&1 && files+=("$m")
  done
  {
    for f in "${files[@]}"; do echo "${f#"$cache/root"} $f"; done
    "$here/elf_closure.sh" "$cache/root" "${files[@]}"
  } | while read -r to from; do echo "$to ${from#"$cache/root"}"; done | sort -u > "$list.new"
  mv "$list.new" "$list"
fi
while read -r to from; do
  mkdir -p "$root$(dirname "$to")"
  cp "$cache/root$from" "$root$to"
done < "$list"
(cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 > "$work/initrd.gz"

# Two free ports of 127.0.0.1: ser2net's, and the one that tells the guest
# the host is done.
read -r forward done_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))')

echo memory_region_ops_write > "$work/events"
: > "$work/console.txt"
timeout 150 qemu-system-x86_64 -machine pc -accel tcg -m 256 -nodefaults -no-reboot \
  -display none -vga none \
  -kernel "$kernel/vmlinuz" -initrd "$work/initrd.gz" \
  -append "console=ttyS0 quiet loglevel=1 panic=-1 no_timer_check rdinit=/init tirvo_ser2net_guest" \
  -chardev "file,id=console,path=$work/console.txt" -serial chardev:console \
  -chardev "file,id=port1,path=$work/ttyS1.out" -device isa-serial,index=1,chardev=port1 \
  -netdev "user,id=net0,restrict=on,hostfwd=tcp:127.0.0.1:$forward-:2217,hostfwd=tcp:127.0.0.1:$done_port-:2300" \
  -device e1000,netdev=net0 \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
  -trace "events=$work/events" -D "$work/trace.log" &
qemu=$!
trap 'kill "$qemu" 2>/dev/null || true' EXIT

# Until ser2net listens in the guest, two minutes at most.
for ((i = 0; i < 1200; i++)); do
  grep -q 'tirvo-test: ser2net listens' "$work/console.txt" && break
  kill -0 "$qemu" 2>/dev/null || break
  sleep 0.1
done
status=0
if grep -q 'tirvo-test: ser2net listens' "$work/console.txt"; then
  tls=()
  if [ "$mode" = tls ]; then
    ours="cert=$pki/client.crt,key=$pki/client.key"
    tls=(--tls "ca=$pki/ca.crt,$ours,name=bench.lan")
    # Each refused with one report, no line moved (checked in the trace).
    refusals=(
      "our certificate from another CA|ca=$pki/ca.crt,cert=$pki/other-client.crt,key=$pki/other-client.key,name=bench.lan|most likely did not accept our certificate"
      "a self-signed certificate|ca=$pki/ca.crt,cert=$pki/self.crt,key=$pki/self.key,name=bench.lan|most likely did not accept our certificate"
      "no certificate|ca=$pki/ca.crt,name=bench.lan|give the port cert= and key="
      "a CN with no folder under the authdir|ca=$pki/ca.crt,cert=$pki/stranger.crt,key=$pki/stranger.key,name=bench.lan|most likely did not accept our certificate"
      "the server's certificate not from our CA|ca=$pki/other-ca.crt,$ours,name=bench.lan|does not verify against ca=$pki/other-ca.crt"
      "the server reached by an address its certificate does not carry|ca=$pki/ca.crt,$ours|does not carry the name 127.0.0.1; nothing was sent to it"
    )
    n=0
    for refusal in "${refusals[@]}"; do
      IFS='|' read -r what options says <<<"$refusal"
      n=$((n + 1))
      echo "--- refusal $n: $what" >> "$work/refusals.txt"
      LD_LIBRARY_PATH=$(dirname "$library") timeout 60 "$client" --tls "$options" --refused "$forward" "$bunchMs" 400 \
        >> "$work/refusals.txt" 2> "$work/refusal-$n.err" || status=1
      cat "$work/refusal-$n.err" >> "$work/refusals.txt"
      if [ "$(grep -c . "$work/refusal-$n.err")" -ne 1 ] || ! grep -qF -- "$says" "$work/refusal-$n.err"; then
        echo "FAILED: refusal $n ($what): not one report saying: $says" >> "$work/refusals.txt"
        status=1
      fi
    done
  fi
  for _ in 1 2; do  # two starts of the program
    LD_LIBRARY_PATH=$(dirname "$library") timeout 60 "$client" "${tls[@]}" "$forward" "$bunchMs" $bars \
      >> "$work/client.out" 2>> "$work/client.err" || status=1
  done
else
  echo "ser2net did not come up in the emulated machine" >&2
  status=1
fi
# Done: the guest stops ser2net and ends.
(exec 3<>"/dev/tcp/127.0.0.1/$done_port" && echo "done" >&3) 2>/dev/null || true
qemu_status=0
wait "$qemu" || qemu_status=$?
trap - EXIT

echo "--- ser2net $(cat "$cache/version") ($(cut -d' ' -f1 "$cache/packages" | paste -sd' '))"
echo "--- guest console (tail)"
tail -n 40 "$work/console.txt" || true
if [ "$mode" = tls ]; then
  echo "--- connections to be refused"
  cat "$work/refusals.txt" 2>/dev/null || true
fi
echo "--- the program, on this machine, through 127.0.0.1:$forward (library $library)"
cat "$work/client.out" 2>/dev/null || true
echo "--- its standard error (must be empty)"
cat "$work/client.err" 2>/dev/null || true
[ -s "$work/client.err" ] && status=1
# isa-debug-exit turns the guest's 0 into 1.
if [ "$qemu_status" -ne 1 ]; then
  echo "the guest did not pass (QEMU exit status $qemu_status)" >&2
  status=1
fi
"$check" "$work/trace.log" 2 $bars || status=1
exit $status
