#!/bin/bash
# Scraping at scale: kvhost + prometheus.kvx beside vmagent and Prometheus, each scraping N copies
# of one page served by nginx (one worker, keep-alive), in one run.
#   scrape_scale.sh PAGE   (env: N=200 INTERVAL=10 SECS=120 SCRAPERS="kv vmagent prom" TLS=0
#     SPREAD=0 TOGETHER=0 WARMUP=INTERVAL API=1 PORT_BASE=18600 BIN=<repo>/build/bin KEEP=0)
# PAGE: an exposition text (e.g. node.prom of the benchmark data). TLS=1 serves it over HTTPS
# with a test CA made for the run; SPREAD=1 gives kvhost "SpreadScrapes = yes". Each window of
# SECS starts WARMUP s after every target of the scraper has been fetched once. Prints one table
# (start-up, CPU, memory, threads, scrape timing, kv's API latency, beside that of an idle kvhost
# probed at the same time) and the kv/vmagent ratio;
# progress goes to stderr; everything started is stopped by PID.
set -u
export LC_ALL=C   # "." in $EPOCHREALTIME and in every figure
usage() { sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; }
[ $# -eq 1 ] && [ -r "$1" ] || { usage >&2; exit 2; }
HERE=$(cd "$(dirname "$0")" && pwd)
PAGE=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
BIN=${BIN:-$HERE/../../../build/bin}
N=${N:-200} INTERVAL=${INTERVAL:-10} SECS=${SECS:-120} SCRAPERS=${SCRAPERS:-"kv vmagent prom"}
TOGETHER=${TOGETHER:-0} WARMUP=${WARMUP:-$INTERVAL} API=${API:-1} PORT_BASE=${PORT_BASE:-18600}
TLS=${TLS:-0} SPREAD=${SPREAD:-0}
SCHEME=http; [ "$TLS" = 1 ] && SCHEME=https
API_QUERY=${API_QUERY:-"Prometheus.Value(t1,node_load1)"}
P_PAGES=$PORT_BASE P_SINK=$((PORT_BASE + 1)) P_KV=$((PORT_BASE + 2)) P_VMA=$((PORT_BASE + 3)) P_PROM=$((PORT_BASE + 4))
P_IDLE=$((PORT_BASE + 5))
say() { echo "# $*" >&2; }
die() { say "error: $*"; exit 1; }
for v in N INTERVAL SECS WARMUP PORT_BASE; do [[ ${!v} =~ ^[0-9]+$ ]] && [ "${!v}" -gt 0 ] || die "$v must be a positive integer"; done
[ -r "$PAGE" ] || die "no page $PAGE"
[ $((SECS % INTERVAL)) -eq 0 ] || say "SECS is not a multiple of INTERVAL: 'busiest tenth' is then slightly biased"

# ---- what each scraper needs ------------------------------------------------------------------
RUN=()
for s in $SCRAPERS; do
  case $s in
    kv) [ -x "$BIN/kvhost" ] && [ -e "$BIN/prometheus.kvx" ] || { say "skip kv: no kvhost and prometheus.kvx in $BIN (./kv build)"; continue; } ;;
    vmagent) command -v vmagent >/dev/null || { say "skip vmagent: apt-get install victoria-metrics"; continue; } ;;
    prom) command -v prometheus >/dev/null || { say "skip prom: apt-get install prometheus"; continue; } ;;
    *) die "unknown scraper '$s' (kv, vmagent, prom)" ;;
  esac
  RUN+=("$s")
done
[ ${#RUN[@]} -gt 0 ] || die "nothing to run"
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$NGINX" ] || die "no nginx: apt-get install nginx-light"
[ "$TLS" = 1 ] && ! command -v openssl >/dev/null && die "TLS=1 needs openssl"
# nginx holds 1 socket per scraper connection; kvhost up to 3 per target on Linux (its connection
# and libcurl's wake-up pair), the others 1 (more while reconnecting)
need=$((4 * N * ${#RUN[@]} + 1024)) hard=$(ulimit -Hn)
[ "$hard" = unlimited ] && hard=$need
[ "$need" -gt "$hard" ] && { say "open-file limit $hard is below the $need wanted; using $hard"; need=$hard; }
[ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt "$need" ] && ulimit -n "$need"
NOFILE=$(ulimit -n); [ "$NOFILE" = unlimited ] && NOFILE=$need
for p in $P_PAGES $P_SINK $P_KV $P_VMA $P_PROM $P_IDLE; do
  (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null && die "port $p is in use (PORT_BASE=... picks 5 others)"
done

# ---- start, stop ------------------------------------------------------------------------------
W=$(mktemp -d /tmp/scrape-scale.XXXXXX)
chmod 755 "$W"   # nginx's worker runs as nobody when started by root
PIDS=() NGINX_WORKER="" NAP=""
alive() { local st; st=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1); [ -n "$st" ] && [ "$st" != Z ]; }
stop() {  # PID: TERM, up to 15 s, then KILL; reaps it
  local p=$1 i
  kill "$p" 2>/dev/null || { wait "$p" 2>/dev/null; return 0; }
  for i in $(seq 150); do alive "$p" || break; sleep 0.1; done
  alive "$p" && { say "pid $p ignored TERM: KILL"; kill -9 "$p"; }
  wait "$p" 2>/dev/null; return 0
}
cleanup() {
  local p
  [ -n "$NAP" ] && stop "$NAP"
  for p in "${PIDS[@]}"; do stop "$p"; done
  # only if nginx's master had to be killed does its worker outlive it
  if [ -n "$NGINX_WORKER" ] && alive "$NGINX_WORKER" && [ "$(cat "/proc/$NGINX_WORKER/comm" 2>/dev/null)" = nginx ]; then
    kill "$NGINX_WORKER"
  fi
  if [ "${KEEP:-0}" = 1 ]; then say "work dir kept: $W"; else rm -rf "$W"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
forget() { local p keep=(); for p in "${PIDS[@]}"; do [ "$p" != "$1" ] && keep+=("$p"); done; PIDS=("${keep[@]}"); }
nap() { sleep "$1" & NAP=$!; wait "$NAP"; NAP=""; }  # a signal ends the script at once
wait_http() { for _ in $(seq 1200); do curl -sf -o /dev/null "$1" && return 0; sleep 0.025; done; return 1; }

# ---- nginx: N symlinks to the page under one prefix per scraper; a 204 sink for remote write --
mkdir -p "$W/www" "$W/ngx"
LISTEN="listen 127.0.0.1:$P_PAGES;"
if [ "$TLS" = 1 ]; then  # a CA of the run's own and a certificate for 127.0.0.1 signed by it
  mkdir -p "$W/tls" && (
    cd "$W/tls" &&
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem \
      -days 2 -subj /CN=scrape-scale-ca &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout page.key -out page.csr \
      -subj /CN=127.0.0.1 &&
    printf 'subjectAltName=IP:127.0.0.1\n' >ext &&
    openssl x509 -req -in page.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext -out page.pem
  ) >/dev/null 2>&1 || die "openssl could not make the test certificates"
  chmod 644 "$W"/tls/*
  LISTEN="listen 127.0.0.1:$P_PAGES ssl; ssl_certificate $W/tls/page.pem; ssl_certificate_key $W/tls/page.key;"
fi
cp "$PAGE" "$W/www/page" && chmod 644 "$W/www/page"
/usr/bin/python3 - "$W/www" "$N" "${RUN[@]}" <<'EOF'
import os, sys
www, n = sys.argv[1], int(sys.argv[2])
for prefix in sys.argv[3:]:
    os.mkdir(f"{www}/{prefix}")
    for i in range(1, n + 1):
        os.symlink("../page", f"{www}/{prefix}/{i}")
EOF
cat >"$W/nginx.conf" <<EOF
worker_processes 1;
worker_rlimit_nofile $NOFILE;
pid $W/nginx.pid;
error_log $W/nginx-error.log warn;
daemon off;
events { worker_connections $((NOFILE / 2)); }
http {
  default_type "text/plain; version=0.0.4";
  access_log off;
  log_format sc '\$msec \$request_uri \$status';
  keepalive_timeout $((INTERVAL * 3 > 75 ? INTERVAL * 3 : 75))s;
  keepalive_requests 1000000;
  client_body_temp_path $W/ngx/body;
  proxy_temp_path $W/ngx/proxy;
  fastcgi_temp_path $W/ngx/fastcgi;
  uwsgi_temp_path $W/ngx/uwsgi;
  scgi_temp_path $W/ngx/scgi;
  server {
    $LISTEN
    access_log $W/access.log sc;
    root $W/www;
  }
  server {
    listen 127.0.0.1:$P_SINK;
    access_log $W/sink.log sc;
    location / { return 204; }
  }
}
EOF
"$NGINX" -p "$W/" -e "$W/nginx-error.log" -c "$W/nginx.conf" &
NGINX_PID=$!; PIDS+=("$NGINX_PID")
curl_ca=(); [ "$TLS" = 1 ] && curl_ca=(--cacert "$W/tls/ca.pem")
curl -sf "${curl_ca[@]}" -o /dev/null --retry 40 --retry-connrefused --retry-delay 0 "$SCHEME://127.0.0.1:$P_PAGES/page" \
  || { cat "$W/nginx-error.log" >&2; die "nginx did not start"; }
NGINX_WORKER=$(cat "/proc/$NGINX_PID/task/$NGINX_PID/children" 2>/dev/null | awk '{print $1}')

# ---- the scrapers -----------------------------------------------------------------------------
declare -A PID
start() {  # SCRAPER: writes its configuration, starts it, waits until it answers
  local s=$1 i url
  case $s in
    kv)
      { echo "[Agent]"; echo "Module = $BIN/prometheus.kvx"; echo "ListenPort = $P_KV"
        echo "[Prometheus]"; echo "EnableReceiver = no"; [ "$SPREAD" = 1 ] && echo "SpreadScrapes = yes"
        for ((i = 1; i <= N; i++)); do
          printf '\n[Prometheus/Targets/t%d]\nURL = %s://127.0.0.1:%d/kv/%d\nScrapeInterval = %d\nTimeout = %d\n' \
            "$i" "$SCHEME" "$P_PAGES" "$i" "$INTERVAL" "$INTERVAL"
          [ "$TLS" = 1 ] && printf 'CACertificate = %s\n' "$W/tls/ca.pem"
        done; } >"$W/kv.conf"
      t_start=$EPOCHREALTIME
      "$BIN/kvhost" -c "$W/kv.conf" >"$W/kv.log" 2>&1 &
      url=http://127.0.0.1:$P_KV/v1/modules ;;
    vmagent|prom)
      { echo "global: {scrape_interval: ${INTERVAL}s, scrape_timeout: ${INTERVAL}s}"
        echo "scrape_configs:"; echo "- job_name: node"; echo "  scheme: $SCHEME"
        [ "$TLS" = 1 ] && echo "  tls_config: {ca_file: $W/tls/ca.pem}"
        echo "  static_configs:"
        for ((i = 1; i <= N; i++)); do
          printf "  - targets: ['127.0.0.1:%d']\n    labels: {__metrics_path__: '/%s/%d', instance: 't%d'}\n" \
            "$P_PAGES" "$s" "$i" "$i"
        done; } >"$W/$s.yml"
      t_start=$EPOCHREALTIME
      if [ "$s" = vmagent ]; then
        vmagent -promscrape.config="$W/vmagent.yml" -httpListenAddr="127.0.0.1:$P_VMA" \
          -remoteWrite.url="http://127.0.0.1:$P_SINK/api/v1/write" -remoteWrite.tmpDataPath="$W/vmagent-data" \
          -loggerLevel=WARN >"$W/vmagent.log" 2>&1 &
        url=http://127.0.0.1:$P_VMA/health
      else
        prometheus --config.file="$W/prom.yml" --storage.tsdb.path="$W/prom-data" \
          --web.listen-address="127.0.0.1:$P_PROM" >"$W/prom.log" 2>&1 &
        url=http://127.0.0.1:$P_PROM/-/ready
      fi ;;
  esac
  PID[$s]=$!; PIDS+=("${PID[$s]}")
  if ! wait_http "$url"; then
    say "$s did not start; its log:"; tail -20 "$W/$s.log" >&2
    stop "${PID[$s]}"; forget "${PID[$s]}"; unset "PID[$s]"; return 1
  fi
  printf 'ready=%s\n' "$(echo "$EPOCHREALTIME - $t_start" | bc)" >"$W/$s.start"
  say "$s started (pid ${PID[$s]}, answering after $(sed 's/ready=//' "$W/$s.start") s)"
}
snap() { alive "$1" || { echo "- - -"; return; }; echo "$(sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}') $(awk '/^VmHWM/{h=$2} /^Threads/{t=$2} END{print h, t}' "/proc/$1/status")"; }
window() {  # SCRAPER...: CPU ticks at both ends of SECS seconds, peak RSS and threads at the end
  local s tk hwm th api_pid="" idle_pid="" idle_api=""
  for s; do
    read -r tk hwm th < <(snap "${PID[$s]}")
    { printf 't0=%s\nticks0=%s\n' "$EPOCHREALTIME" "$tk"; cat "$W/$s.start"; } >"$W/$s.meas"
  done
  if [[ " $* " == *" kv "* ]] && [ "$API" = 1 ]; then
    /usr/bin/python3 "$HERE/probe.py" lat "http://127.0.0.1:$P_KV" "$API_QUERY" "$SECS" >"$W/kv.api" &
    api_pid=$!; PIDS+=("$api_pid")
    # The same kind of query to a kvhost that scrapes nothing, at the same time: what the
    # machine's other load alone does to the latency.
    printf '[Agent]\nModule = %s\nListenPort = %d\n[Prometheus]\nEnableReceiver = no\n[Prometheus/Targets/t1]\nURL = http://127.0.0.1:1/\nScrapeInterval = 3600\n' \
      "$BIN/prometheus.kvx" "$P_IDLE" >"$W/idle.conf"
    "$BIN/kvhost" -c "$W/idle.conf" >"$W/idle.log" 2>&1 &
    idle_pid=$!; PIDS+=("$idle_pid")
    if wait_http "http://127.0.0.1:$P_IDLE/v1/modules"; then
      /usr/bin/python3 "$HERE/probe.py" lat "http://127.0.0.1:$P_IDLE" "Prometheus.Target.Status(t1)" "$SECS" >"$W/idle.api" &
      idle_api=$!; PIDS+=("$idle_api")
    fi
  fi
  say "window of $SECS s: $*"
  nap "$SECS"
  for s; do
    read -r tk hwm th < <(snap "${PID[$s]}")
    printf 't1=%s\nticks1=%s\nhwm_kb=%s\nthreads=%s\n' "$EPOCHREALTIME" "$tk" "$hwm" "$th" >>"$W/$s.meas"
    [ "$tk" = - ] && { say "$s died during its window; its log:"; tail -20 "$W/$s.log" >&2; }
  done
  [ -n "$api_pid" ] && { wait "$api_pid"; forget "$api_pid"; echo "api=$(cat "$W/kv.api")" >>"$W/kv.meas"; }
  [ -n "$idle_api" ] && { wait "$idle_api"; forget "$idle_api"; echo "idle_api=$(cat "$W/idle.api")" >>"$W/kv.meas"; }
  [ -n "$idle_pid" ] && { stop "$idle_pid"; forget "$idle_pid"; }
  for s; do
    case $s in
      kv) echo "up=$(/usr/bin/python3 "$HERE/probe.py" up kv "http://127.0.0.1:$P_KV")" ;;
      vmagent) echo "up=$(/usr/bin/python3 "$HERE/probe.py" up prom "http://127.0.0.1:$P_VMA")" ;;
      prom) echo "up=$(/usr/bin/python3 "$HERE/probe.py" up prom "http://127.0.0.1:$P_PROM")" ;;
    esac >>"$W/$s.meas"
  done
}
finish() { local s; for s; do [ -n "${PID[$s]:-}" ] && { stop "${PID[$s]}"; forget "${PID[$s]}"; unset "PID[$s]"; }; done; }
scraped_all() {  # SCRAPER...: waits until each has fetched all N of its pages at least once
  local s n end=$((SECONDS + 3 * INTERVAL + 60))
  while [ $SECONDS -lt $end ]; do
    for s; do
      n=$(awk -v p="$s" '$3 == 200 { split($2, a, "/"); if (a[2] == p) u[$2] = 1 } END { print length(u) }' "$W/access.log")
      [ "$n" -lt "$N" ] && break
    done
    [ "$n" -ge "$N" ] && return 0
    nap 1
  done
  say "not every target was scraped within $((3 * INTERVAL + 60)) s of the start: $s has $n of $N"
}

if [ "$TOGETHER" = 1 ]; then
  up=()
  for s in "${RUN[@]}"; do start "$s" && up+=("$s"); done
  [ ${#up[@]} -gt 0 ] && { scraped_all "${up[@]}"; nap "$WARMUP"; window "${up[@]}"; finish "${up[@]}"; }
  MODE="all at once"
else
  for s in "${RUN[@]}"; do
    start "$s" || continue
    scraped_all "$s"; nap "$WARMUP"; window "$s"; finish "$s"
  done
  MODE="one after another"
fi
stop "$NGINX_PID"; forget "$NGINX_PID"

echo "# $N $SCHEME targets per scraper, interval ${INTERVAL} s, window $SECS s (from ${WARMUP} s after all targets were first scraped), $MODE;" \
  "page $(basename "$PAGE"); kv spread $SPREAD; nproc $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 "$HERE/report.py" "$W" "$INTERVAL" "${RUN[@]}"
