#!/bin/sh
# throwaway_root.sh DIR DEBS [--boot] SCRIPT
#
# Runs SCRIPT (sh -e, as root) in a throwaway copy of this machine: an overlay over / whose
# changes all go to DIR/upper, mounted in a private mount namespace, so the machine itself never
# sees them and they vanish with DIR. DIR/upper persists from one call to the next: one call
# installs packages, the next uses what they installed. Needs root.
#
# Without --boot, SCRIPT runs chrooted there, with DEBS at /tmp/debs; /tmp and /run are empty,
# so maintainer scripts find no running systemd to talk to, as on a machine without one.
#
# With --boot, the copy boots: systemd-nspawn starts its systemd, with only loopback for a
# network, into a target that starts the installed kavori.service and then SCRIPT, as a service
# after it; SCRIPT's output is printed, and the container powers off when SCRIPT ends. The boot
# itself (journal, state, whatever SCRIPT changes) goes to one more overlay layer, DIR/boot,
# removed afterwards: DIR/upper keeps only what the packages did.
set -eu

if [ "${KV_THROWAWAY_ROOT_INSIDE:-}" != 1 ]; then
  KV_THROWAWAY_ROOT_INSIDE=1 exec unshare --mount --propagation private /bin/sh "$0" "$@"
fi

dir=$1
debs=$2
shift 2
mkdir -p "$dir/upper" "$dir/work" "$dir/root"
root=$dir/root
mount -t overlay overlay -o "lowerdir=/,upperdir=$dir/upper,workdir=$dir/work" "$root"

if [ "$1" != "--boot" ]; then
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs tmpfs "$root/run"
  mount -t tmpfs tmpfs "$root/tmp"
  mkdir "$root/tmp/debs"
  mount --bind "$debs" "$root/tmp/debs"
  exec chroot "$root" /bin/sh -ec "$1"
fi

boot=$dir/boot
rm -rf "$boot"
mkdir -p "$boot/upper/kvtest" "$boot/upper/etc/systemd/system" "$boot/work" "$boot/root"
printf '%s\n' "$2" >"$boot/upper/kvtest/check.sh"
cat >"$boot/upper/etc/systemd/system/kvtest.target" <<'EOF'
[Unit]
Description=The kavori service and its check
Requires=kavori.service kvtest-check.service
EOF
cat >"$boot/upper/etc/systemd/system/kvtest-check.service" <<'EOF'
[Unit]
Description=Check of the kavori service
After=kavori.service
SuccessAction=exit-force
FailureAction=exit-force

[Service]
Type=oneshot
ExecStart=/bin/sh -c '/bin/sh -e /kvtest/check.sh; echo "check exit: $?"'
StandardOutput=file:/kvtest/out
StandardError=inherit
TimeoutStartSec=150s
EOF
# A machine id of its own: systemd tells the container from the machine by it.
od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$boot/upper/etc/machine-id"
mount -t overlay overlay -o "lowerdir=$root,upperdir=$boot/upper,workdir=$boot/work" "$boot/root"
# systemd-nspawn keeps its own files in /run, which is no tmpfs on every machine: here it is one.
mount -t tmpfs tmpfs /run
status=0
timeout -k 10 200 systemd-nspawn --quiet --directory="$boot/root" --boot --private-network --register=no \
  --keep-unit --link-journal=no -- systemd.unit=kvtest.target >"$dir/boot.log" 2>&1 || status=$?
umount "$boot/root"
if [ -f "$boot/upper/kvtest/out" ]; then
  cat "$boot/upper/kvtest/out"
else
  echo "the container never ran the check (systemd-nspawn exit $status):"
  cat "$dir/boot.log"
fi
rm -rf "$boot"
