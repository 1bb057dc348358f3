#!/usr/bin/env bash
# An independent NETCONF server for interop tests: netconfd behind OpenSSH's sshd (subsystem
# "netconf") inside a test namespace made by netns.sh.
#
#   netconfd_peer.sh start DIR NSNAME ADDRESS USER PASSWORD [old]
#       DIR: an empty working folder (keys, configuration, logs, pids). Creates the system user
#       USER with PASSWORD if needed, a user key pair DIR/userkey{,.pub} that is authorized,
#       starts netconfd and sshd (port 830 on ADDRESS) and waits until sshd listens.
#       With "old", sshd speaks like an old device: only an ssh-rsa host key, only
#       diffie-hellman-group14-sha1, aes128-cbc and hmac-sha1.
#   netconfd_peer.sh rekey DIR NSNAME
#       Restarts sshd with a newly generated host key (the device was reinstalled); its log
#       starts afresh.
#   netconfd_peer.sh stop DIR
set -euo pipefail

stop() {
  local dir="$1" p
  for p in sshd netconfd; do
    [ -f "$dir/$p.pid" ] && kill "$(cat "$dir/$p.pid")" 2>/dev/null || true
  done
  sleep 0.2
  for p in sshd netconfd; do
    [ -f "$dir/$p.pid" ] && kill -9 "$(cat "$dir/$p.pid")" 2>/dev/null || true
    rm -f "$dir/$p.pid"
  done
}

start() {
  local dir="$1" ns="kvnc-$2" addr="$3" user="$4" password="$5" flavour="${6:-}"
  [ "$(id -u)" -eq 0 ] || { echo "needs root" >&2; exit 3; }
  command -v netconfd >/dev/null && [ -x /usr/sbin/sshd ] || { echo "netconfd or sshd missing" >&2; exit 4; }
  chmod 755 "$dir"
  id "$user" >/dev/null 2>&1 || useradd -M -s /bin/sh "$user"
  echo "$user:$password" | chpasswd
  if [ "$flavour" = old ]; then
    ssh-keygen -q -t rsa -b 2048 -N '' -f "$dir/hostkey" <<<y >/dev/null
  else
    ssh-keygen -q -t ed25519 -N '' -f "$dir/hostkey" <<<y >/dev/null
  fi
  ssh-keygen -q -t ed25519 -N '' -f "$dir/userkey" -C "$user@test" <<<y >/dev/null
  cp "$dir/userkey.pub" "$dir/authorized_keys"
  chmod 644 "$dir/authorized_keys"
  mkdir -p /run/sshd "$dir/bin"
  # The ietf-interfaces module calls this helper, which the package lacks.
  printf '#!/bin/sh\nexit 0\n' > "$dir/bin/get-interface-ipv4"
  chmod +x "$dir/bin/get-interface-ipv4"
  cat > "$dir/sshd_config" <<EOT
Port 830
ListenAddress $addr
HostKey $dir/hostkey
PidFile none
UsePAM yes
PasswordAuthentication yes
KbdInteractiveAuthentication yes
PubkeyAuthentication yes
AuthorizedKeysFile $dir/authorized_keys
StrictModes no
UseDNS no
Subsystem netconf "/usr/sbin/netconf-subsystem --ncxserver-sockname=830@$dir/ncxserver.sock"
EOT
  if [ "$flavour" = old ]; then
    cat >> "$dir/sshd_config" <<EOT
HostKeyAlgorithms ssh-rsa
KexAlgorithms diffie-hellman-group14-sha1
Ciphers aes128-cbc
MACs hmac-sha1
EOT
  fi
  PATH="$dir/bin:$PATH" setsid ip netns exec "$ns" netconfd --no-startup --superuser="$user" \
    --module=ietf-interfaces --port=830 --ncxserver-sockname="$dir/ncxserver.sock" \
    --log="$dir/netconfd.log" --log-level=info >"$dir/netconfd.out" 2>&1 &
  echo $! > "$dir/netconfd.pid"
  local i
  for i in $(seq 1 100); do
    [ -S "$dir/ncxserver.sock" ] && break
    sleep 0.1
  done
  [ -S "$dir/ncxserver.sock" ] || { echo "netconfd did not start:" >&2; tail -5 "$dir/netconfd.log" >&2; stop "$dir"; exit 5; }
  start_sshd "$dir" "$ns"
}

start_sshd() {
  local dir="$1" ns="$2" i
  setsid ip netns exec "$ns" /usr/sbin/sshd -f "$dir/sshd_config" -D -e >"$dir/sshd.log" 2>&1 &
  echo $! > "$dir/sshd.pid"
  for i in $(seq 1 100); do
    grep -q "Server listening" "$dir/sshd.log" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "sshd did not start:" >&2; cat "$dir/sshd.log" >&2; stop "$dir"; exit 5
}

rekey() {
  local dir="$1" ns="kvnc-$2" pid i
  pid="$(cat "$dir/sshd.pid")"
  kill "$pid" 2>/dev/null || true
  for i in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  ssh-keygen -q -t ed25519 -N '' -f "$dir/hostkey" <<<y >/dev/null
  start_sshd "$dir" "$ns"
}

case "${1:-}" in
  start) shift; [ $# -eq 5 ] || [ $# -eq 6 ] || { echo "usage: $0 start DIR NSNAME ADDRESS USER PASSWORD [old]" >&2; exit 2; }; start "$@" ;;
  rekey) shift; [ $# -eq 2 ] || { echo "usage: $0 rekey DIR NSNAME" >&2; exit 2; }; rekey "$@" ;;
  stop) shift; stop "${1:?DIR}" ;;
  *) echo "usage: $0 start|stop ..." >&2; exit 2 ;;
esac
