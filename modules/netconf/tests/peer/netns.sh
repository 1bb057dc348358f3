#!/usr/bin/env bash
# A test host in a network namespace of its own, joined to this machine by a veth pair.
# The module refuses loopback devices, so test devices live on an address of their own:
# slot K (0..62) gives this side 198.51.100.(4K+1)/30 and the namespace 198.51.100.(4K+2)/30.
#
#   netns.sh up NAME SLOT     creates namespace kvnc-NAME; prints the namespace's address
#   netns.sh down NAME        removes it again (and the veth pair with it)
#   netns.sh exec NAME CMD..  runs a command inside
set -euo pipefail

cmd="${1:-}"; name="${2:-}"
[ -n "$cmd" ] && [ -n "$name" ] || { echo "usage: $0 up|down|exec NAME [SLOT|CMD...]" >&2; exit 2; }
ns="kvnc-$name"
# Interface names are at most 15 characters.
host_if="kvh${name:0:11}"
peer_if="kvp${name:0:11}"

# Netlink dumps are interrupted when another test changes links at the same moment ("Dump was
# interrupted and may be inconsistent"); such a command is simply asked again.
ip_retry() {
  local attempt err
  for attempt in 1 2 3 4 5 6 7 8; do
    # Standard output passes through (fd 4); only the error text is kept to look at.
    { err=$(ip "$@" 2>&1 >&4); } 4>&1 && return 0
    case "$err" in *"Dump was interrupted"*) sleep 0.2 ;; *) echo "$err" >&2; return 1 ;; esac
  done
  echo "$err" >&2
  return 1
}

case "$cmd" in
  up)
    slot="${3:?slot 0..62 needed}"
    [ "$slot" -ge 0 ] && [ "$slot" -le 62 ] || { echo "slot must be 0..62" >&2; exit 2; }
    [ "$(id -u)" -eq 0 ] || { echo "network namespaces need root" >&2; exit 3; }
    host_addr="198.51.100.$((slot * 4 + 1))"
    peer_addr="198.51.100.$((slot * 4 + 2))"
    ip netns del "$ns" 2>/dev/null || true
    ip link del "$host_if" 2>/dev/null || true
    # The caller holds this slot's lock, so no live test uses the slot: a link that still carries
    # its address was left by a test process that died without cleaning up. Left in place, it
    # would share the route to the slot's /30 with ours and take some of our connections.
    for stale in $(ip_retry -o -4 addr show to "$host_addr/32" | awk '{print $2}' | cut -d@ -f1); do
      ip link del "$stale" 2>/dev/null || true
    done
    ip_retry netns add "$ns"
    ip_retry link add "$host_if" type veth peer name "$peer_if"
    ip_retry link set "$peer_if" netns "$ns"
    ip_retry addr add "$host_addr/30" dev "$host_if"
    ip_retry link set "$host_if" up
    ip_retry netns exec "$ns" ip addr add "$peer_addr/30" dev "$peer_if"
    ip_retry netns exec "$ns" ip link set "$peer_if" up
    ip_retry netns exec "$ns" ip link set lo up
    echo "$peer_addr"
    ;;
  down)
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
    ip link del "$host_if" 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
    ;;
  exec)
    shift 2
    exec ip netns exec "$ns" "$@"
    ;;
  *) echo "unknown command $cmd" >&2; exit 2 ;;
esac
