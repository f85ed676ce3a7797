#!/usr/bin/env bash
# The system service on a booted Debian system: the package built from this
# tree is installed on a minimal tree of this machine's release with systemd,
# the system's port map says `COM1 = virtual`, and the tree is booted in a
# container (systemd-nspawn, private network: loopback only inside). Then, as
# an administrator would, `systemctl enable --now ics307.service`; the
# service must run as an unprivileged user in the groups dialout, gpio and
# tirvo-ftdi (the last two made by the package where missing), say where it
# listens in the journal,
# set the frequency a Hamlib client asks for (rigctl from this machine,
# inside the container's network) and read it back, latch the same word as
# `ics307 --set` does, listen on every address with the warning in the
# journal once its settings say so, and end with status 0 on `systemctl stop`.
#
# The tree (mmdebstrap --variant=apt, with systemd and the package's
# dependencies, from the Debian archives this machine's apt reads) is made
# once and kept in ICS307_CACHE (default /var/cache/ics307), keyed by release,
# architecture, archives and packages; each run boots a throwaway overlay of
# it. Needs root (mmdebstrap, mount, systemd-nspawn); without it, or without
# systemd-nspawn (package systemd-container), it fails.
#
#   container_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
fail() { echo "FAIL: $*" >&2; exit 1; }
# A chroot (a package builder's, scripts/debian-tree's) is no booted system,
# and systemd-nspawn cannot start a container in it: where / is no mount
# point, its first step (making / a slave mount) fails; where / is one, a
# chroot made by mmdebstrap has no machine ID. The system is asked, not
# told: whether / is a mount point, and systemd-detect-virt --chroot (which
# cannot tell where PID 1's root may not be read, and then says no).
# systemd as this machine's init is not asked for: the container runs its
# own, and a machine with another init (a virtual machine or container that
# builds) boots it all the same.
booted_system() {
  if ! mountpoint -q /; then
    echo "/ is no mount point here (a chroot)"
    return 1
  fi
  if command -v systemd-detect-virt >/dev/null && systemd-detect-virt --quiet --chroot 2>/dev/null; then
    echo "this is a chroot (systemd-detect-virt --chroot)"
    return 1
  fi
}
if ! why=$(booted_system); then
  echo "SKIP: no container can be booted: $why, not a booted system; the run on a booted system of this release boots one"
  exit 77
fi
[ "$(id -u)" -eq 0 ] || fail "booting a container needs root (mmdebstrap, mount, systemd-nspawn)"
for tool in mmdebstrap systemd-nspawn nsenter rigctl cpack; do
  command -v $tool >/dev/null || fail "no $tool (packages mmdebstrap, systemd-container, util-linux, libhamlib-utils, cmake)"
done

support=$(cd "$(dirname "$0")/../support" && pwd)
. "$support/private_mounts.sh"
work=$(mktemp -d)
trap 'release_scratch "$work"' EXIT
cpack -G DEB -B "$work/deb" --config "$build/CPackConfig.cmake" >/dev/null
deb=$(ls "$work"/deb/ics307_*.deb)
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/[[:space:]]//g' | grep . | sort -u)

. "$support/debian_sources.sh"
packages="systemd systemd-sysv $(echo $depends)"
cache=${ICS307_CACHE:-/var/cache/ics307}
key=$(printf '%s\n' "$release" "$arch" "$sources" "$packages" service-v1 | sha256sum | cut -c1-12)
tree=$cache/service-trees/$release-$arch-$key
mkdir -p "$cache/service-trees"
exec 9>"$cache/service-trees/.lock-$release-$arch"
flock 9
if [ ! -d "$tree" ]; then
  echo "container_test: making a $release $arch tree with systemd in $tree (once; a few minutes)" >&2
  rm -rf "$tree.part"
  include=$(echo $packages | tr ' ' ',')
  grep -q ' https:' <<<"$sources" && include+=,ca-certificates
  mmdebstrap --variant=apt --mode=root --skip=check/empty --include="$include" \
    --aptopt='APT::Install-Recommends "false"' "$release" "$tree.part" - <<<"$sources" >"$tree.log" 2>&1 ||
    { tail -n 30 "$tree.log" >&2; fail "mmdebstrap could not make the $release tree"; }
  mv "$tree.part" "$tree"
  find "$cache/service-trees" -maxdepth 1 -name "$release-$arch-*" ! -name "$(basename "$tree")*" \
    -exec rm -rf {} + 2>/dev/null || true
fi
flock -u 9

# Everything below runs in a mount namespace of its own: the overlay goes
# with it, and the cached tree is never written to.
cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
tree=$1 work=$2 deb=$3
. "$4"
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "container_test: $(date +%T) $*" >&2; }
root=$work/root
mkdir -p "$work/upper" "$work/overlay-work" "$root"
private_namespace "$work"
mount -t overlay overlay -o "lowerdir=$tree,upperdir=$work/upper,workdir=$work/overlay-work" "$root"

cp "$deb" "$root/root/"

step "booting the tree (systemd-nspawn --boot --private-network)"
systemd-nspawn --quiet --register=no --keep-unit --private-network --directory="$root" --boot \
  >"$work/console.log" 2>&1 </dev/null &
nspawn=$!
stop_container() {
  kill -TERM "$nspawn" 2>/dev/null || true
  for _ in $(seq 150); do kill -0 "$nspawn" 2>/dev/null || return 0; sleep 0.2; done
  kill -KILL "$nspawn" 2>/dev/null || true
}
trap stop_container EXIT
# The container's init: the systemd whose own PID namespace calls it 1, and
# that descends from this nspawn.
descends() {
  local p=$1
  while [ "$p" -gt 1 ]; do
    [ "$p" = "$nspawn" ] && return 0
    p=$(awk '/^PPid:/ { print $2 }' "/proc/$p/status" 2>/dev/null) || return 1
    [ -n "$p" ] || return 1
  done
  return 1
}
leader=
for _ in $(seq 100); do
  for p in $(pgrep -x systemd || true); do
    if grep -qE '^NSpid:[[:space:]]+[0-9]+[[:space:]]+1$' "/proc/$p/status" 2>/dev/null &&
       [ "$(readlink "/proc/$p/ns/mnt")" != "$(readlink /proc/self/ns/mnt)" ] &&
       descends "$p"; then leader=$p; fi
  done
  [ -n "$leader" ] && break
  kill -0 "$nspawn" 2>/dev/null || break
  sleep 0.2
done
[ -n "$leader" ] || { tail -n 30 "$work/console.log" >&2; fail "the container's systemd did not start"; }
inside() { nsenter --target "$leader" --mount --uts --ipc --net --pid -- \
         /usr/bin/env -i PATH=/usr/sbin:/usr/bin SYSTEMD_PAGER= SYSTEMD_COLORS=0 "$@"; }
# systemctl reaches the manager through its private socket, there once it is up.
for _ in $(seq 300); do
  inside test -S /run/systemd/private 2>/dev/null && break
  kill -0 "$nspawn" 2>/dev/null || break
  sleep 0.2
done
state=$(inside timeout 120 systemctl is-system-running --wait 2>&1 || true)
case $state in
  running) ;;
  degraded) echo "container_test: the container is degraded:" >&2; inside systemctl --failed --no-legend >&2 || true ;;
  *) tail -n 30 "$work/console.log" >&2; fail "the container's system did not come up: $state" ;;
esac

# Installed on the running system, as apt does: nothing the package brings
# has been seen by the boot (no gpio group, as on plain Debian).
step "dpkg -i $(basename "$deb") on the running system"
! inside getent group gpio >/dev/null || fail "the tree has a gpio group already; it should not (plain Debian)"
inside env DEBIAN_FRONTEND=noninteractive dpkg --force-unsafe-io -i "/root/$(basename "$deb")" \
  >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i in the container"; }
inside sh -c 'echo "COM1 = virtual" >/etc/tirvo/ports.conf' || fail "no folder /etc/tirvo for the system's port map"

step "systemd-analyze verify ics307.service in the container"
said=$(inside systemd-analyze verify --man=no ics307.service ics307-gpio-group.service 2>&1) || fail "systemd-analyze verify: $said"
[ -z "$said" ] || fail "systemd-analyze verify: $said"
[ "$(inside systemctl is-enabled ics307.service 2>&1 || true)" = disabled ] || fail "the service is not off until enabled"

step "systemctl enable --now ics307.service"
inside timeout 60 systemctl enable --now ics307.service >"$work/enable.log" 2>&1 ||
  { cat "$work/enable.log" >&2; inside journalctl -u ics307 --no-pager -o cat >&2 || true; fail "systemctl enable --now"; }
# rig PORT COMMAND...: rigctl on 127.0.0.1:PORT, in the container's network.
rig() { nsenter --target "$leader" --net -- timeout 10 rigctl -m 2 -r "127.0.0.1:$1" "${@:2}"; }
# await_answer PORT: the service answers there within 10 s, or the test fails.
await_answer() {
  local answer=
  for _ in $(seq 50); do
    answer=$(rig "$1" f 2>/dev/null) && break
    sleep 0.2
  done
  [ -n "$answer" ] || { inside journalctl -u ics307 --no-pager -o cat >&2 || true; fail "no answer on port $1"; }
}
await_answer 4532

step "rigctl F 7075000, f"
rig 4532 F 7075000 || fail "rigctl F 7075000"
answer=$(rig 4532 f) || fail "rigctl f"
[ "$answer" = 7075000 ] || fail "rigctl f answered '$answer', not 7075000"

# No device list: the groups decide which devices it opens, also those of a
# USB adapter plugged in after the start.
devices="$(inside systemctl show --property=DevicePolicy --value ics307.service) $(inside systemctl show \
  --property=DeviceAllow --value ics307.service)"
[ "$devices" = "auto " ] || fail "the service has a device list: DevicePolicy, DeviceAllow = $devices"
pid=$(inside systemctl show --property=MainPID --value ics307.service)
status=$(inside cat "/proc/$pid/status")
uid=$(awk '/^Uid:/ { print $2 }' <<<"$status")
groups=" $(awk '/^Groups:/ { $1 = ""; print }' <<<"$status") "
gpio=$(inside getent group gpio | cut -d: -f3)
dialout=$(inside getent group dialout | cut -d: -f3)
ftdi=$(inside getent group tirvo-ftdi | cut -d: -f3)
[ -n "$uid" ] && [ "$uid" -ne 0 ] || fail "the service runs as uid '$uid', not an unprivileged user"
[ -n "$gpio" ] || fail "no gpio group after the service's start"
[ -n "$ftdi" ] || fail "no tirvo-ftdi group after the service's start"
[[ $groups == *" $dialout "* && $groups == *" $gpio "* && $groups == *" $ftdi "* ]] ||
  fail "the service's groups are$groups, not dialout ($dialout), gpio ($gpio) and tirvo-ftdi ($ftdi)"

# Every address of the container: its private network has loopback alone,
# so nothing beyond this machine can reach it; the warning is what is checked.
step "rigctld = 0.0.0.0:4533 in /etc/ics307/ics307.conf, systemctl restart"
inside sed -i 's/^rigctld = .*/rigctld = 0.0.0.0:4533/' /etc/ics307/ics307.conf
inside timeout 60 systemctl restart ics307.service || fail "systemctl restart"
await_answer 4533

step "systemctl stop ics307.service"
inside timeout 60 systemctl stop ics307.service || fail "systemctl stop"
result=$(inside systemctl show --property=Result --property=ExecMainCode --property=ExecMainStatus ics307.service | sort | tr '\n' ' ')
[ "$result" = "ExecMainCode=1 ExecMainStatus=0 Result=success " ] ||
  { inside journalctl -u ics307 --no-pager -o cat >&2 || true; fail "the service ended with $result"; }
journal=$(inside journalctl -u ics307.service --no-pager -o cat)
echo "$journal" | sed 's/^/  journal: /' >&2
grep -q 'listening for Hamlib clients on 127\.0\.0\.1:4532' <<<"$journal" || fail "the journal does not say where it listens"
grep -q 'listening for Hamlib clients on 0\.0\.0\.0:4533 .*beyond this computer: the protocol has no password' \
  <<<"$journal" || fail "the journal does not warn of listening beyond this computer"
grep -q 'COM1 is the virtual ICS307-2' <<<"$journal" || fail "the service did not drive the COM1 of the system's port map"
# The restart set the last frequency again, kept in the service's StateDirectory.
grep -q 'set 7075 kHz again, the last frequency set' <<<"$journal" ||
  fail "the restarted service did not set the last frequency (7075 kHz) again"
# The word latched for 7075 kHz is the one `ics307 --set 7075` latches.
word=$(inside sh -c 'ics307 --set 7075 2>&1' | grep -o 'word=0x[0-9a-f]*' | tail -n 1)
[ -n "$word" ] || fail "ics307 --set 7075 latched no word"
grep -q "$word" <<<"$journal" || fail "the service did not latch $word for 7075 kHz"
# After the service has set the chip, a user's --calibrate cannot see its
# word (a dynamic user's state is root's to read) and says how instead; as
# root it works from the service's word, the newest for the system's COM1.
refused=$(inside setpriv --reuid=nobody --regid=nogroup --clear-groups \
  env HOME=/tmp XDG_CONFIG_HOME=/tmp/nobody-config XDG_STATE_HOME=/tmp/nobody-state \
  ics307 --calibrate 28300000 2>&1) && fail "a user's --calibrate took a word while the service's was out of reach: $refused"
grep -q 'only root can read.*sudo ics307 --calibrate 28300000' <<<"$refused" ||
  fail "a user's --calibrate did not say how to calibrate from the service's word: $refused"
calibrated=$(inside env HOME=/tmp/root-home XDG_STATE_HOME=/tmp/root-state ics307 --calibrate 28300000 2>&1) ||
  fail "root's --calibrate after the service set 7075 kHz: $calibrated"
grep -q 'for 7075 kHz, set on COM1 = virtual and kept in /var/lib/ics307/last-frequency' <<<"$calibrated" ||
  fail "root's --calibrate did not work from the service's word: $calibrated"
echo "container_test: served rigctl as uid $uid (groups$groups), latched $word, stopped with status 0" >&2
INSIDE
status=0
private_scratch "$work" || fail "could not make $work a private mount (/ is no mount point here)"
unshare --mount --propagation unchanged -- /bin/bash "$work/inside.sh" "$tree" "$work" "$deb" \
  "$support/private_mounts.sh" || status=$?
[ $status -eq 0 ] || fail "the service in a container (see above)"
echo "container_test: ics307.service on a booted $release: enabled in one step, served rigctl, stopped cleanly"
