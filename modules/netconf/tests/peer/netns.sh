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
    for stale in $(ip -o -4 addr show to "$host_addr/32" | awk '{print $2}' | cut -d@ -f1); do
      ip link del "$stale" 2>/dev/null || true
    done
    ip netns add "$ns"
    ip link add "$host_if" type veth peer name "$peer_if"
    ip link set "$peer_if" netns "$ns"
    ip addr add "$host_addr/30" dev "$host_if"
    ip link set "$host_if" up
    ip netns exec "$ns" ip addr add "$peer_addr/30" dev "$peer_if"
    ip netns exec "$ns" ip link set "$peer_if" up
    ip netns exec "$ns" ip link set lo up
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
