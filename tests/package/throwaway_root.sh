#!/bin/sh
# throwaway_root.sh DIR DEBS [--net] SCRIPT
#
# Runs SCRIPT (sh -e, as root) in a throwaway copy of this machine: an overlay over / whose
# changes all go to DIR/upper, mounted in a private mount namespace, so the machine itself never
# sees them and they vanish with DIR. DIR/upper persists from one call to the next: one call
# installs packages, the next runs what they installed. Needs root.
#
# Inside, DEBS is at /tmp/debs, /tmp is empty, and so is /run: maintainer scripts find no
# running systemd to talk to, as on a machine without one. With --net the script runs in a
# network namespace of its own with only loopback, so servers it starts take the ports of the
# installed configuration without meeting anything else on the machine.
set -eu

if [ "${KV_THROWAWAY_ROOT_INSIDE:-}" != 1 ]; then
  net=""
  [ "${3:-}" = "--net" ] && net="--net"
  KV_THROWAWAY_ROOT_INSIDE=1 exec unshare --mount --propagation private $net /bin/sh "$0" "$@"
fi

dir=$1
debs=$2
shift 2
if [ "$1" = "--net" ]; then
  ip link set lo up
  shift
fi

mkdir -p "$dir/upper" "$dir/work" "$dir/root"
root=$dir/root
mount -t overlay overlay -o "lowerdir=/,upperdir=$dir/upper,workdir=$dir/work" "$root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/run"
mount -t tmpfs tmpfs "$root/tmp"
mkdir "$root/tmp/debs"
mount --bind "$debs" "$root/tmp/debs"
exec chroot "$root" /bin/sh -ec "$1"
