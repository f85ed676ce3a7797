#!/bin/sh
# Makes a locale whose decimal separator is a comma (de_DE.UTF-8) in DIR,
# from the system's locale sources (Debian's package locales), without
# touching the system's own locales:
#
#   make_decimal_comma_locale.sh DIR
#
# A test finds it with LOCPATH=DIR and setlocale(LC_NUMERIC, "de_DE.UTF-8").
set -eu
dir=$1
name=de_DE.UTF-8
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -r /usr/share/i18n/locales/de_DE ] ||
  fail "no /usr/share/i18n/locales/de_DE to make $name from (Debian package locales)"
command -v localedef >/dev/null || fail "no localedef (Debian package libc-bin)"
mkdir -p "$dir"
rm -rf "$dir/$name.part"
# -c: de_DE's sources draw warnings from some glibc releases; the locale is
# made all the same, and checked below.
localedef -c -i de_DE -f UTF-8 "$dir/$name.part" >"$dir/localedef.log" 2>&1 || true
[ -s "$dir/$name.part/LC_NUMERIC" ] || { cat "$dir/localedef.log" >&2; fail "localedef did not make $name"; }
rm -rf "$dir/$name"
mv "$dir/$name.part" "$dir/$name"
# The separator is a comma where a program takes the locale.
sep=$(LOCPATH=$dir LC_ALL=$name locale decimal_point 2>/dev/null) || true
[ "$sep" = "," ] || fail "$name made in $dir has the decimal point \"$sep\", not a comma"
echo "$name made in $dir (LOCPATH=$dir)"
