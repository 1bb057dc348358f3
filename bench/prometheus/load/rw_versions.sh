#!/bin/bash
# Remote write 2.0 beside 1.0 under load, in one run: kvhost with prometheus.kvx receiving the
# shared 2,000-series body as 1.0 and the same content as 2.0, and VictoriaMetrics receiving the
# 1.0 body, one after the other, runs interleaved. Prints per run and as medians: samples/s, the
# receiver's CPU (100% = one core) and samples per CPU-second, the figure that compares
# receivers fairly on a shared machine.
#   bench/prometheus/load/rw_versions.sh        (env: SECS=15 RUNS=3 CONNS_LIST="1 4" TOOLS=...)
# Needs: wrk, python3-snappy, victoria-metrics, a build (build/bin/kvhost, build/bin/prometheus.kvx)
# and the shared load tools (TOOLS, default ../shared/tools/rw-load beside the checkout).
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../../.." && pwd)
TOOLS=${TOOLS:-$(cd "$ROOT/../../shared/tools/rw-load" 2>/dev/null && pwd || echo /work/shared/tools/rw-load)}
SECS=${SECS:-15} RUNS=${RUNS:-3} CONNS_LIST=${CONNS_LIST:-"1 4"}
W=$(mktemp -d /tmp/rw-versions.XXXXXX)
PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done; rm -rf "$W"; }
trap cleanup EXIT INT TERM
wait_http() { for _ in $(seq 60); do curl -sf -o /dev/null "$1" && return 0; sleep 0.5; done; return 1; }
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12+$13}'; }

/usr/bin/python3 "$TOOLS/gen_body.py" -o "$W/body" -n 2000 --seed 1 >/dev/null || exit 1
SIZES=$(/usr/bin/python3 "$HERE/../rw_v1_to_v2.py" "$W/body.snappy" "$W/body-v2") || exit 1
echo "# $SIZES"

# Ports free a moment ago (other load runs may use the usual ones on this machine).
read -r API_PORT KV_PORT VM_PORT < <(/usr/bin/python3 -c '
import socket
s = [socket.socket() for _ in range(3)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
{ echo "[Agent]"; echo "Module = prometheus.kvx"; echo "ListenPort = $API_PORT"
  echo "[Prometheus]"; echo "Port = $KV_PORT"; "$TOOLS/mappings_for.py" "$W/body.pb" 2>/dev/null; } >"$W/agent.conf"
"$ROOT/build/bin/kvhost" -c "$W/agent.conf" -D 0 >"$W/kv.log" 2>&1 &
KV=$!; PIDS+=("$KV")
victoria-metrics -httpListenAddr=127.0.0.1:$VM_PORT -storageDataPath="$W/vm-data" >"$W/vm.log" 2>&1 &
VM=$!; PIDS+=("$VM")
wait_http http://127.0.0.1:$API_PORT/v1/modules && kill -0 "$KV" 2>/dev/null || { echo "kvhost did not start"; cat "$W/kv.log"; exit 1; }
wait_http http://127.0.0.1:$VM_PORT/health && kill -0 "$VM" 2>/dev/null || { echo "VictoriaMetrics did not start"; exit 1; }
KV_URL=http://127.0.0.1:$KV_PORT/api/v1/write
VM_URL=http://127.0.0.1:$VM_PORT/api/v1/write

# One bounded run: receiver name, its pid, URL, body, version, connections.
run() {
  local name=$1 pid=$2 url=$3 body=$4 version=$5 conns=$6 c0 c1 t0 t1 out
  "$TOOLS/wait_idle.sh" 60 >/dev/null
  c0=$(cpu_ticks "$pid"); t0=$(date +%s.%N)
  out=$(RW_VERSION=$version timeout $((SECS + 30)) wrk -t "$conns" -c "$conns" -d "${SECS}s" -T 10s \
        -s "$HERE/rw_post.lua" "$url" -- "$body" 2>&1 | grep '^RWSUM')
  t1=$(date +%s.%N); c1=$(cpu_ticks "$pid")
  echo "$out" | awk -v n="$name" -v c="$conns" -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" -v hz="$(getconf CLK_TCK)" '{
    for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
    cpu = (c1 - c0) / hz; samples = v["ok2xx"] * 2000
    printf "receiver=%s conns=%d samples/s=%.0f rcv_cpu%%=%.0f samples_per_cpu_s=%.0f status=%s p50_ms=%s\n",
      n, c, samples / v["duration_s"], 100 * cpu / (t1 - t0), (cpu > 0 ? samples / cpu : 0), v["status"], v["lat_p50_ms"] }'
}

for v in 1 2; do  # every receiver must take its body before it is loaded
  b=$W/body.snappy; [ $v = 2 ] && b=$W/body-v2.snappy
  code=$(curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Content-Encoding: snappy' --data-binary @"$b" \
    -H "Content-Type: application/x-protobuf$([ $v = 2 ] && echo ';proto=io.prometheus.write.v2.Request')" \
    "$KV_URL")
  echo "# kv accepts the $v.0 body: HTTP $code"
done
echo "# uptime: $(uptime)"
for ((r = 1; r <= RUNS; r++)); do
  for c in $CONNS_LIST; do
    run kv-1.0 "$KV" "$KV_URL" "$W/body.snappy" 1 "$c" | tee -a "$W/results"
    run kv-2.0 "$KV" "$KV_URL" "$W/body-v2.snappy" 2 "$c" | tee -a "$W/results"
    run vm-1.0 "$VM" "$VM_URL" "$W/body.snappy" 1 "$c" | tee -a "$W/results"
  done
done
echo "# medians"
awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
       key = v["receiver"] " conns=" v["conns"]; n[key]++
       s[key, n[key]] = v["samples/s"]; c[key, n[key]] = v["rcv_cpu%"]; e[key, n[key]] = v["samples_per_cpu_s"] }
     function median(a, key, m,   i, j, t, x) { for (i = 1; i <= m; i++) x[i] = a[key, i]
       for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (x[j] + 0 < x[i] + 0) { t = x[i]; x[i] = x[j]; x[j] = t }
       return x[int((m + 1) / 2)] }
     END { for (k in n) printf "%-20s samples/s=%s rcv_cpu%%=%s samples_per_cpu_s=%s\n", k, median(s, k, n[k]),
           median(c, k, n[k]), median(e, k, n[k]) }' "$W/results" | sort
echo "# uptime: $(uptime)"
