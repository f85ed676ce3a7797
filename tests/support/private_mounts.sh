# Sourced by the tests that mount trees below a scratch folder inside a mount
# namespace of their own (unshare --mount --propagation unchanged): nothing
# they mount there may reach another namespace, and nothing may outlive them.
#
# Where / is a mount point (a booted machine, a container), the namespace
# makes it private, recursively: every mount of the namespace stops sharing.
# Where it is not (a chroot that is only a folder of a mount it cannot see,
# as pbuilder, sbuild and plain mmdebstrap trees are entered, and as
# scripts/debian-tree enters its own), no mount above the scratch folder can
# be named to make private, and findmnt finds none. The scratch folder is
# then bound onto itself before the namespace is made, and that mount is made
# private: what the namespace mounts below it stays in the namespace.
#
#   private_scratch DIR     before unshare, once DIR exists
#   private_namespace DIR   first thing inside the namespace
#   release_scratch DIR     at the end (the EXIT trap): the bind goes, then DIR

private_scratch() {
  mountpoint -q / && return 0
  mount --bind "$1" "$1" && mount --make-private "$1"
}

private_namespace() {
  if mountpoint -q /; then
    mount --make-rprivate /
  else
    # Private already (private_scratch); this fails where it was not made.
    mount --make-rprivate "$1"
  fi
}

release_scratch() {
  if mountpoint -q "$1"; then umount "$1"; fi
  rm -rf "$1"
}
