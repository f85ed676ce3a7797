#!/usr/bin/env bash
# Builds the Debian package from the build tree and checks it: the file list,
# the version and file name (the release it is built for), the dependencies
# (those of the libraries its binaries load, as this release names them),
# lintian (no error, no warning), the AppStream metadata (valid), the
# desktop entry and the manual pages; then unpacks it into a scratch root and
# starts the unpacked program offscreen on the virtual chip, and the unpacked
# tirvo-ports; last, installs it with apt on a fresh tree of this release
# (install_test.sh), unless ICS307_PACKAGE_NO_INSTALL says where that
# install is done instead.
#
# A package cross-built for another architecture (arm64, in scripts/
# debian-tree's cross tree, where that architecture's libraries are
# installed beside this machine's) is checked the same way: its libraries are
# resolved by its own loader and the unpacked programs run under qemu-user
# (qemu-aarch64).
#
#   package_test.sh BUILD_DIR VERSION [RELEASE]
# RELEASE is what the version says after its +, when the build was told one
# (ICS307_DEB_RELEASE); otherwise it is this machine's: debN (ubuntuN.N).
set -euo pipefail
build=$1 version=$2 release=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB -B "$work" --config "$build/CPackConfig.cmake" >/dev/null
# The package's architecture: this machine's, or the cross build's.
arch=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$arch" ] || arch=$(dpkg --print-architecture)
emulator=() loader=()
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  case $arch in
    arm64) emulator=(qemu-aarch64) loader=(/lib/ld-linux-aarch64.so.1) ;;
    *) fail "no emulator known for $arch" ;;
  esac
  command -v "${emulator[0]}" >/dev/null || fail "no ${emulator[0]} to run the $arch programs (Debian package qemu-user)"
  [ -e "${loader[0]}" ] || fail "no $arch loader ${loader[0]}: the $arch libraries are not installed here"
fi
# ldd for the package's architecture (its own loader lists what a binary
# loads), with LD_LIBRARY_PATH unset or set to PATH: ldd_of FILE [PATH]
ldd_of() {
  local lister=(ldd "$1") path=()
  [ ${#emulator[@]} -gt 0 ] && lister=("${emulator[@]}" "${loader[@]}" --list "$1")
  [ -n "${2:-}" ] && path=(LD_LIBRARY_PATH="$2")
  env -u LD_LIBRARY_PATH "${path[@]}" "${lister[@]}"
}
if [ -z "$release" ]; then
  . /etc/os-release
  : "${VERSION_ID:?this is no numbered release; give the release}"
  release=deb$VERSION_ID
  [ "$ID" = ubuntu ] && release=ubuntu$VERSION_ID
fi
debversion=$version+$release
deb=$work/ics307_${debversion}_${arch}.deb
[ -f "$deb" ] || fail "no $(basename "$deb"), but: $(cd "$work" && ls ./*.deb)"

# The files.
files=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
multiarch=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
for f in /usr/bin/ics307 /usr/bin/tirvo-ports /usr/lib/$multiarch/ics307/libtirvo.so \
         /usr/share/applications/ics307.desktop /usr/share/icons/hicolor/scalable/apps/ics307.svg \
         /usr/share/icons/hicolor/48x48/apps/ics307.png /usr/share/icons/hicolor/128x128/apps/ics307.png \
         /usr/share/metainfo/io.github.tirvo.ics307.metainfo.xml /usr/share/man/man1/ics307.1.gz \
         /usr/share/man/man1/tirvo-ports.1.gz /usr/share/doc/ics307/copyright /usr/share/doc/ics307/changelog.gz \
         /usr/lib/udev/rules.d/60-tirvo-ftdi.rules \
         /usr/share/ics307/quisk/quisk_hardware_ics307.py /usr/share/ics307/quisk/quisk_conf_ics307.py; do
  grep -qx "$f" <<<"$files" || fail "$f is not in the package"
done
! grep -q '^/usr/local' <<<"$files" || fail "files under /usr/local"

# The control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = ics307 ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$debversion" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
# The version sorts above the plain version built before and above builds
# for the release before (a system upgraded from it takes this one), and
# below a rebuild for this release and the next version.
older=("$version") newer=("${version%.*}.$((${version##*.} + 1))")
if [[ $release =~ ^deb([0-9]+)$ ]]; then
  n=${BASH_REMATCH[1]}
  older+=("$version+deb$((n - 1))" "$version+deb$((n - 1))u9") newer+=("$version+${release}u1")
fi
for v in "${older[@]}"; do dpkg --compare-versions "$debversion" gt "$v" || fail "$debversion does not sort above $v"; done
for v in "${newer[@]}"; do dpkg --compare-versions "$debversion" lt "$v" || fail "$debversion does not sort below $v"; done

# Depends: exactly the packages that hold the libraries the binaries load
# (libtirvo.so is the package's own), by this release's names (libgpiod2 or
# libgpiod3, libssl3 or libssl3t64, libqt6core6 or libqt6core6t64 …).
root=$work/root
dpkg-deb -x "$deb" "$root"
owner() {  # the package that holds a library file, under /usr or not
  local path=$1 p
  for p in "$path" "/usr${path#/usr}" "${path#/usr}"; do
    dpkg-query -S "$p" 2>/dev/null | sed -n '1s/:.*//p' | grep . && return 0
  done
  return 1
}
needed_by=()
for f in "$root/usr/bin/ics307" "$root/usr/bin/tirvo-ports" "$root/usr/lib/$multiarch/ics307/libtirvo.so"; do
  libs=$(ldd_of "$f")
  for lib in $(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
    [ "$lib" = libtirvo.so ] && continue
    path=$(awk -v l="$lib" '$1 == l && $2 == "=>" { print $3 }' <<<"$libs")
    [ -n "$path" ] || fail "$(basename "$f") needs $lib, which this machine does not have"
    pkg=$(owner "$(realpath "$path")") || pkg=$(owner "$path") || fail "no package holds $path ($lib)"
    needed_by+=("$pkg")
  done
done
needed=$(printf '%s\n' "${needed_by[@]}" | sort -u)
depends=$(field Depends | tr ',|' '\n\n' | awk 'NF { print $1 }' | sort -u)
[ "$needed" = "$depends" ] ||
  fail "Depends is not the binaries' libraries' packages: Depends: $(field Depends); needed: $(echo $needed)"
field Recommends | grep -q '\bqt6-wayland\b' || fail "Recommends does not name qt6-wayland: $(field Recommends)"
[ -z "$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E 'postinst|postrm|preinst|prerm' || true)" ] ||
  fail "maintainer scripts in the package"

# lintian: clean, no error and no warning.
# (Its own notes, such as running as root, go to stderr.)
report=$(lintian --tag-display-limit 0 "$deb" 2>"$work/lintian.err") || fail "lintian: $report $(cat "$work/lintian.err")"
[ -z "$report" ] || fail "lintian: $report"

# Unpacked: metadata (valid; the FTDI adapters the udev rule opens to the
# user at the seat named as modalias provides), desktop entry, manual pages.
metainfo=$root/usr/share/metainfo/io.github.tirvo.ics307.metainfo.xml
report=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $report"
rule=$root/usr/lib/udev/rules.d/60-tirvo-ftdi.rules
vendor=$(sed -n 's/.*ATTR{idVendor}=="\([0-9a-f]\{4\}\)".*/\1/p' "$rule")
products=$(sed -n 's/.*ATTR{idProduct}=="\([0-9a-f|]*\)".*/\1/p' "$rule" | tr '|' ' ')
[ -n "$vendor" ] && [ -n "$products" ] || fail "no vendor and products in $(basename "$rule")"
for p in $products; do
  grep -q "<modalias>usb:v${vendor^^}p${p^^}d\*</modalias>" "$metainfo" ||
    fail "the metadata does not provide usb:v${vendor^^}p${p^^}d* of $(basename "$rule")"
done
desktop-file-validate "$root/usr/share/applications/ics307.desktop" || fail "desktop-file-validate"
for page in ics307 tirvo-ports; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man $page: $warnings"
done
for size in 48 128; do
  file "$root/usr/share/icons/hicolor/${size}x$size/apps/ics307.png" | grep -q "$size x $size" ||
    fail "the $size pixel icon is not $size x $size"
done

# The unpacked program finds the unpacked library, and runs.
found=$(ldd_of "$root/usr/bin/ics307" | awk '$1 == "libtirvo.so" { print $3 }')
[ "$(realpath "$found")" = "$(realpath "$root/usr/lib/$multiarch/ics307/libtirvo.so")" ] ||
  fail "the unpacked ics307 finds libtirvo.so at '$found'"
readelf -d "$root/usr/bin/ics307" | grep -q '(RUNPATH)' && ! readelf -d "$root/usr/bin/ics307" | grep -q '(RPATH)' ||
  fail "the unpacked ics307 does not use RUNPATH alone"
standin=$build/tests/program/standin
if [ -f "$standin/libtirvo.so" ]; then
  found=$(ldd_of "$root/usr/bin/ics307" "$standin" | awk '$1 == "libtirvo.so" { print $3 }')
  [ "$(realpath "$found")" = "$(realpath "$standin/libtirvo.so")" ] ||
    fail "a libtirvo.so on LD_LIBRARY_PATH does not replace the packaged one"
fi
status=0
# (Under an emulator Qt takes longer to start.)
env -u LD_LIBRARY_PATH TIRVO_COM1=virtual QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS=disabled: \
  timeout $([ ${#emulator[@]} -gt 0 ] && echo 15 || echo 3) "${emulator[@]}" "$root/usr/bin/ics307" 2>"$work/stderr" ||
  status=$?
[ $status -eq 124 ] || { cat "$work/stderr" >&2; fail "the unpacked ics307 ended with status $status"; }
grep -q "COM1 is the virtual ICS307-2" "$work/stderr" || fail "the unpacked ics307 did not open the virtual chip"
"${emulator[@]}" "$root/usr/bin/tirvo-ports" --help | grep -q '^Usage: tirvo-ports' || fail "tirvo-ports --help"
echo "package $(basename "$deb"): files, fields, lintian, metadata, manual pages and a start all as expected"
echo "  Depends: $(field Depends)"
if [ -n "${ICS307_PACKAGE_NO_INSTALL:-}" ]; then
  echo "  (not installed here: $ICS307_PACKAGE_NO_INSTALL)"
else
  "$here/install_test.sh" "$deb"
fi
