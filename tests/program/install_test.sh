#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what lands there: the
# program finds the installed library, the desktop entry is valid, the icon is
# in place. In a cross build EMULATOR (qemu-aarch64) runs the program's own
# loader, which lists what it loads as ldd does.
#
#   install_test.sh BUILD_DIR [EMULATOR]
set -euo pipefail
build=$1 emulator=${2:-}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

lib=$(cd "$prefix" && find lib -path "*/ics307/libtirvo.so")
for f in bin/ics307 bin/tirvo-ports "$lib" share/applications/ics307.desktop \
         share/icons/hicolor/scalable/apps/ics307.svg; do
  [ -e "$prefix/$f" ] || { echo "FAIL: $f not installed" >&2; exit 1; }
done
desktop-file-validate "$prefix/share/applications/ics307.desktop"

dynamic=$(readelf -d "$prefix/bin/ics307")
grep -q 'RUNPATH.*\$ORIGIN/\.\./lib/.*ics307' <<<"$dynamic" || { echo "FAIL: no RUNPATH \$ORIGIN/../lib/.../ics307" >&2; exit 1; }
! grep -q '(RPATH)' <<<"$dynamic" || { echo "FAIL: RPATH set; use RUNPATH" >&2; exit 1; }
if [ -n "$emulator" ]; then
  loader=$(readelf -l "$prefix/bin/ics307" | sed -n 's/.*Requesting program interpreter: \(.*\)\]$/\1/p')
  listed=$(env -u LD_LIBRARY_PATH "$emulator" "$loader" --list "$prefix/bin/ics307")
else
  listed=$(env -u LD_LIBRARY_PATH ldd "$prefix/bin/ics307")
fi
found=$(echo "$listed" | awk '$1 == "libtirvo.so" { print $3 }')
[ -n "$found" ] && [ "$(realpath "$found")" = "$(realpath "$prefix/$lib")" ] ||
  { echo "FAIL: the installed program finds libtirvo.so at '$found'" >&2; exit 1; }
echo "installed and linked under $prefix"
