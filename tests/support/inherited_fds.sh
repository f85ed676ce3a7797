# Sourced by what runs mmdebstrap (tests/packaging/install_test.sh,
# scripts/debian-tree).
#
# mmdebstrap hands apt a pipe by its number, in shell commands that apt runs
# with /bin/sh (Dpkg::Pre-Install-Pkgs "cat >&N" while it downloads the
# packages). On Debian /bin/sh is dash, which takes only the descriptors 0
# to 9 in a redirection: "cat >&11" is "Syntax error: Bad fd number", and
# mmdebstrap fails. The pipe gets the lowest free number, above every
# descriptor mmdebstrap was started with; a caller that leaves a few open
# (a lock held on 9, a harness's log files and job-server pipes, the chroot
# a package builder enters) pushes it past 9.
#
#   without_inherited_fds COMMAND [ARG...]
#
# runs COMMAND with standard input, output and error only. A lock the caller
# holds on another descriptor stays held: the caller keeps that descriptor.
without_inherited_fds() {
  (
    fds=()
    if [ -d "/proc/$BASHPID/fd" ]; then
      for fd in "/proc/$BASHPID/fd"/*; do fds+=("${fd##*/}"); done
    else
      fds=($(seq 3 1023))
    fi
    for fd in "${fds[@]}"; do
      [ "$fd" -gt 2 ] 2>/dev/null && eval "exec $fd>&-" 2>/dev/null
    done
    exec "$@"
  )
}
