#!/usr/bin/env bash
# Packs the Debian package from the build tree and installs it with apt on a
# fresh tree of its architecture (install_test.sh), which then becomes the
# emulated arm64 machine's root in GUEST_DIR, with Hamlib's rigctl beside it.
#
#   guest_root.sh BUILD_DIR GUEST_DIR
set -euo pipefail
build=$1 guest=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB -B "$work" --config "$build/CPackConfig.cmake" >/dev/null
deb=$(ls "$work"/ics307_*.deb)
"$here/../packaging/install_test.sh" "$deb" "$guest" libhamlib-utils
