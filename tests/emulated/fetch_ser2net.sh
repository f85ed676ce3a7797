#!/usr/bin/env bash
# Fetches Debian's ser2net for the emulated machine into a cache folder,
# without installing it: the package and the libraries it needs (gensio and
# whatever this machine lacks), by apt-get download, unpacked by dpkg-deb into
# CACHE/root as they would lie on a Debian system. Nothing here runs it.
#
#   fetch_ser2net.sh CACHE_DIR
set -euo pipefail
cache=$1
# The list of packages is written last: its presence means a whole cache.
[ -s "$cache/packages" ] && [ -x "$cache/root/usr/sbin/ser2net" ] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$cache"
mkdir -p "$work/debs" "$work/root"

download() { (cd "$work/debs" && apt-get download "$@" >/dev/null 2>&1); }
if ! download ser2net && [ "$(id -u)" -eq 0 ]; then
  apt-get update -qq >/dev/null 2>&1 || true
  download ser2net || true
fi
if ! ls "$work"/debs/ser2net_*.deb >/dev/null 2>&1; then
  echo "cannot download ser2net (apt-get update, then try again)" >&2
  exit 1
fi

root=$work/root
libs="$root/usr/lib/x86_64-linux-gnu:$root/lib/x86_64-linux-gnu"
# The program and the gensio modules its configuration uses: the telnet
# filter, the network (tcp) and the serial device.
needed() {
  local dir
  dir=$(echo "$root"/usr/libexec/*/gensio/*)
  echo "$root/usr/sbin/ser2net"
  [ -d "$dir" ] && echo "$dir/libgensio_telnet.so" "$dir/libgensio_net.so" "$dir/libgensio_serialdev.so"
  return 0
}
missing() {
  local f
  for f in $(needed); do
    [ -e "$f" ] || { echo "${f##*/}"; continue; }
    LD_LIBRARY_PATH=$libs ldd "$f" | awk '/not found/ {print $1}'
  done | sort -u
}
# Each round adds the libraries the packages so far depend on and this
# machine does not have, until every needed file finds its libraries.
for round in 1 2 3 4 5 6; do
  for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$root"; done
  lacking=$(missing)
  [ -z "$lacking" ] && break
  got=$(for deb in "$work"/debs/*.deb; do dpkg-deb -f "$deb" Package; done | sort -u)
  more=()
  for p in $(for g in $got; do apt-cache depends "$g" 2>/dev/null; done |
             sed -n 's/^ *Depends: \(lib[^ <>]*\)$/\1/p' | sort -u); do
    grep -qx "$p" <<<"$got" && continue
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' && continue
    more+=("$p")
  done
  if [ ${#more[@]} -eq 0 ] || ! download "${more[@]}"; then
    echo "ser2net needs $(echo $lacking) and no package to download has it" >&2
    exit 1
  fi
done
[ -z "$(missing)" ] || { echo "ser2net still needs: $(missing | tr '\n' ' ')" >&2; exit 1; }

mkdir -p "$cache"
mv "$root" "$cache/root"
dpkg-deb -f "$work"/debs/ser2net_*.deb Version > "$cache/version"
for deb in "$work"/debs/*.deb; do echo "$(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version)"; done > "$cache/packages"
