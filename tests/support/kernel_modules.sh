# Sourced by the scripts that give an emulated machine modules from a Debian
# kernel package (unpacked with dpkg-deb -x; it has no modules.dep).
#
#   kernel_modules MODDIR OUT MODULE...
# copies each module named, and every module it needs (its depends= field),
# into OUT uncompressed, and prints their names in the order to load them:
# depth-first, each after the ones it needs. A module built into the kernel
# (modules.builtin) is left out; one that is neither fails.
kernel_modules() {
  local moddir=$1 out=$2 m
  shift 2
  local -A seen=()
  local order=()
  for m in "$@"; do kernel_module_add "$m" || return 1; done
  printf '%s\n' "${order[@]}"
}

# One module and those it needs, into kernel_modules' seen and order.
kernel_module_add() {
  local name=$1 file dep
  [ -n "${seen[$name]:-}" ] && return 0
  seen[$name]=1
  # Module names use - and _ interchangeably.
  file=$(find "$moddir" -regex ".*/${name//[-_]/[-_]}\.ko\(\.xz\)?" | head -n1)
  if [ -z "$file" ]; then
    grep -q "/${name//[-_]/[-_]}\.ko\$" "$moddir/modules.builtin" 2>/dev/null && return 0
    echo "module $name is neither in $moddir nor built in" >&2
    return 1
  fi
  case $file in *.xz) xz -dc "$file" >"$out/$name.ko" ;; *) cp "$file" "$out/$name.ko" ;; esac
  for dep in $(strings "$out/$name.ko" | sed -n 's/^depends=//p' | tr ',' ' '); do
    kernel_module_add "$dep" || return 1
  done
  order+=("$name")
}
