#!/usr/bin/env python3
"""Normal remote-write requests beside thousands of slow connections: are they still answered?

usage: slow_senders.py [options] RECEIVER...
  RECEIVER is one of
    kv:BINDIR     kvhost with prometheus.kvx from BINDIR (a build's bin folder), default settings
    prometheus    Debian's prometheus with --web.enable-remote-write-receiver
    vm            Debian's victoria-metrics
    url:URL       a receiver that is already running (nothing is started)
  Receivers are started one after another on loopback ports, loaded the same way, and stopped
  (by PID) before the next one; each gets a fresh data folder.

What each receiver sees, in three phases:
  quiet    normal requests alone (the baseline)
  slow     beside --headers connections that send their request headers and nothing more, and
           --tricklers that send their headers and then one body byte a second
  arriving the same, while --rate new slow connections (both kinds in turn) arrive every second
           for --arrive seconds
A normal request is one small, valid snappy-compressed WriteRequest on a new connection, every
--every seconds, each with its own time-out (--timeout). For each phase the script prints how
many normal requests were answered 2xx within 1 s, their median and largest latency, what the
others got, and how many slow connections the receiver closed.

Slow connections that the receiver closes are not reopened. Python standard library only;
Linux. Raise the open-file limit of the shell if the hard limit is below about 12,000.
"""
import argparse, errno, http.client, os, resource, selectors, shutil, socket, struct, subprocess, sys
import tempfile, threading, time, urllib.request

# ---- remote-write body: protobuf and snappy by hand ---------------------------------------------


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def field(number, payload):  # length-delimited field
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def write_request(value, timestamp_ms):
    labels = [(b"__name__", b"slow_senders_probe"), (b"instance", b"probe")]
    series = b"".join(field(1, field(1, k) + field(2, v)) for k, v in labels)
    series += field(2, struct.pack("<Bd", 1 << 3 | 1, value) + varint(2 << 3) + varint(timestamp_ms))
    return field(1, series)


def snappy_literal(raw):  # a valid snappy block made of literals only
    out = bytearray(varint(len(raw)))
    for i in range(0, len(raw), 65536):
        chunk = raw[i:i + 65536]
        n = len(chunk) - 1
        if n < 60:
            out.append(n << 2)
        elif n < 256:
            out += bytes([60 << 2, n])
        else:
            out += bytes([61 << 2]) + struct.pack("<H", n)
        out += chunk
    return bytes(out)


HEADERS = {"Content-Type": "application/x-protobuf", "Content-Encoding": "snappy",
           "X-Prometheus-Remote-Write-Version": "0.1.0", "User-Agent": "slow-senders-probe"}

# ---- normal requests ----------------------------------------------------------------------------


class Prober(threading.Thread):
    """One normal request every `every` seconds, each on a new connection."""

    def __init__(self, host, port, path, every, timeout):
        super().__init__(daemon=True)
        self.host, self.port, self.path, self.every, self.timeout = host, port, path, every, timeout
        self.results = []  # (phase, seconds or None, outcome)
        self.phase = "quiet"
        self.stop = threading.Event()
        self.n = 0

    def one(self):
        self.n += 1
        body = snappy_literal(write_request(float(self.n), int(time.time() * 1000)))
        start = time.monotonic()
        try:
            c = http.client.HTTPConnection(self.host, self.port, timeout=self.timeout)
            c.request("POST", self.path, body=body, headers=HEADERS)
            r = c.getresponse()
            text = r.read()
            c.close()
            if 200 <= r.status < 300:
                return time.monotonic() - start, str(r.status)
            return time.monotonic() - start, "%d(%s)" % (r.status, text[:40].decode(errors="replace"))
        except (OSError, http.client.HTTPException) as e:
            kind = "timeout" if isinstance(e, socket.timeout) else type(e).__name__
            return time.monotonic() - start, kind

    def run(self):
        next_at = time.monotonic()
        while not self.stop.is_set():
            phase = self.phase
            seconds, outcome = self.one()
            self.results.append((phase, seconds, outcome))
            next_at = max(next_at + self.every, time.monotonic())
            self.stop.wait(max(0.0, next_at - time.monotonic()))

# ---- slow connections ---------------------------------------------------------------------------


class SlowCrowd:
    """Non-blocking sockets that send headers and then nothing, or a body byte a second."""

    def __init__(self, host, port, path):
        self.addr, self.sel = (host, port), selectors.DefaultSelector()
        self.head = ("POST %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: application/x-protobuf\r\n"
                     "Content-Encoding: snappy\r\nContent-Length: 100000\r\n\r\n" % (path, host, port)).encode()
        self.trick = set()   # sockets that trickle
        self.open = {}       # socket -> kind, once connected
        self.started = 0
        self.connect_failed = 0
        self.closed_by_server = 0

    def add(self, kind):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        self.started += 1
        rc = s.connect_ex(self.addr)
        if rc not in (0, errno.EINPROGRESS):
            self.connect_failed += 1
            s.close()
            return
        self.sel.register(s, selectors.EVENT_WRITE, ("connecting", kind, time.monotonic()))

    def _connected(self, s, kind):
        self.sel.modify(s, selectors.EVENT_READ, ("open", kind, 0))
        self.open[s] = kind
        if kind == "trickle":
            self.trick.add(s)
        self._send(s, self.head)

    def _gone(self, s, by_server):
        self.sel.unregister(s)
        if s in self.open:
            del self.open[s]
            self.closed_by_server += by_server
        self.trick.discard(s)
        s.close()

    def _send(self, s, data):
        try:
            s.send(data)
        except BlockingIOError:
            pass
        except OSError:
            self._gone(s, True)

    def poll(self, seconds):
        for key, events in self.sel.select(timeout=seconds):
            s, (state, kind, since) = key.fileobj, key.data
            if state == "connecting":
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                    self.connect_failed += 1
                    self.sel.unregister(s)
                    s.close()
                else:
                    self._connected(s, kind)
            else:
                try:
                    data = s.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    self._gone(s, True)
        now = time.monotonic()
        for key in list(self.sel.get_map().values()):  # connects that hang (accept queue full)
            state, kind, since = key.data
            if state == "connecting" and now - since > 30:
                self.connect_failed += 1
                self.sel.unregister(key.fileobj)
                key.fileobj.close()

    def trickle(self):
        for s in list(self.trick):
            self._send(s, b"x")

    def close_all(self):
        for key in list(self.sel.get_map().values()):
            self.sel.unregister(key.fileobj)
            key.fileobj.close()
        self.open.clear()
        self.trick.clear()

# ---- one receiver -------------------------------------------------------------------------------


def run_load(name, host, port, path, a):
    prober = Prober(host, port, path, a.every, a.timeout)
    crowd = SlowCrowd(host, port, path)
    phases = [("quiet", a.quiet, 0), ("slow", a.slow, 0), ("arriving", a.arrive, a.rate)]
    prober.start()
    closed_at = {}
    for phase, seconds, rate in phases:
        if phase == "slow":
            for i in range(a.headers + a.tricklers):
                crowd.add("headers" if i < a.headers else "trickle")
                if i % 200 == 199:
                    crowd.poll(0)
        prober.phase = phase
        end, next_trickle, next_arrival, k = time.monotonic() + seconds, time.monotonic() + 1, time.monotonic(), 0
        while time.monotonic() < end:
            now = time.monotonic()
            if rate and now >= next_arrival:
                crowd.add("headers" if k % 2 == 0 else "trickle")
                k += 1
                next_arrival += 1.0 / rate
            if now >= next_trickle:
                crowd.trickle()
                next_trickle += 1
            crowd.poll(min(0.01, max(0.0, min(next_trickle, next_arrival if rate else end) - now)))
        closed_at[phase] = (crowd.started, len(crowd.open), crowd.closed_by_server, crowd.connect_failed)
    prober.stop.set()
    prober.join(a.timeout + 5)
    crowd.close_all()
    report(name, prober.results, closed_at, phases)


def report(name, results, closed_at, phases):
    print("# receiver=%s" % name)
    print("%-9s %6s %8s %8s %9s %9s  %-28s %s" % ("phase", "sent", "2xx", "2xx<1s", "p50_ms", "max_ms", "other outcomes",
                                                   "slow: started/open/closed-by-server/connect-failed"))
    for phase, _, _ in phases:
        rows = [r for r in results if r[0] == phase]
        ok = sorted(s for p, s, o in rows if o.startswith("2"))
        fast = sum(1 for s in ok if s < 1.0)
        other = {}
        for p, s, o in rows:
            if not o.startswith("2"):
                other[o] = other.get(o, 0) + 1
        p50 = "%.0f" % (ok[len(ok) // 2] * 1000) if ok else "-"
        mx = "%.0f" % (ok[-1] * 1000) if ok else "-"
        print("%-9s %6d %8d %8d %9s %9s  %-28s %s" % (phase, len(rows), len(ok), fast, p50, mx,
                                                       ",".join("%s:%d" % kv for kv in sorted(other.items())) or "-",
                                                       "/".join(str(x) for x in closed_at[phase])))
    sys.stdout.flush()

# ---- starting receivers -------------------------------------------------------------------------


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_ready(url, proc, seconds=60):
    end = time.monotonic() + seconds
    while time.monotonic() < end and proc.poll() is None:
        try:
            urllib.request.urlopen(url, timeout=2).read()
            return True
        except OSError:
            time.sleep(0.3)
    return False


def start(choice, work):
    port = free_port()
    log = open(os.path.join(work, "receiver.log"), "w")
    if choice.startswith("kv:"):
        bindir, api = os.path.abspath(choice[3:]), free_port()
        conf = os.path.join(work, "agent.conf")
        with open(conf, "w") as f:
            f.write("[Agent]\nListenPort = %d\nModule = %s/prometheus.kvx\n[Prometheus]\nPort = %d\n"
                    "Metric = slow_senders_probe:Probe.Value:instance\n" % (api, bindir, port))
        proc = subprocess.Popen([os.path.join(bindir, "kvhost"), "-c", conf], stdout=log, stderr=log)
        ready, path = "http://127.0.0.1:%d/v1/modules" % api, "/api/v1/write"
    elif choice == "prometheus":
        cfg = os.path.join(work, "prometheus.yml")
        with open(cfg, "w") as f:
            f.write("global:\n  scrape_interval: 1h\n")
        proc = subprocess.Popen(["prometheus", "--config.file=" + cfg, "--web.enable-remote-write-receiver",
                                 "--web.listen-address=127.0.0.1:%d" % port,
                                 "--storage.tsdb.path=" + os.path.join(work, "data")], stdout=log, stderr=log)
        ready, path = "http://127.0.0.1:%d/-/ready" % port, "/api/v1/write"
    elif choice == "vm":
        proc = subprocess.Popen(["victoria-metrics", "-httpListenAddr=127.0.0.1:%d" % port,
                                 "-storageDataPath=" + os.path.join(work, "data")], stdout=log, stderr=log)
        ready, path = "http://127.0.0.1:%d/health" % port, "/api/v1/write"
    else:
        raise SystemExit("unknown receiver " + choice)
    if not wait_ready(ready, proc):
        proc.kill()
        proc.wait()
        raise SystemExit("%s did not start; see %s" % (choice, log.name))
    return proc, port, path


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("receivers", nargs="+")
    p.add_argument("--headers", type=int, default=1500, help="connections that send headers only")
    p.add_argument("--tricklers", type=int, default=1500, help="connections that trickle a byte a second")
    p.add_argument("--rate", type=int, default=100, help="new slow connections a second in the last phase")
    p.add_argument("--quiet", type=float, default=5, help="seconds of the quiet phase")
    p.add_argument("--slow", type=float, default=20, help="seconds beside the slow connections")
    p.add_argument("--arrive", type=float, default=60, help="seconds while new slow connections arrive")
    p.add_argument("--every", type=float, default=0.5, help="seconds between normal requests")
    p.add_argument("--timeout", type=float, default=30, help="time-out of a normal request")
    a = p.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    need = a.headers + a.tricklers + int(a.rate * a.arrive) + 256
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, need)), hard))
    if min(hard, max(soft, need)) < need:
        print("# warning: open-file limit %d is below the %d this load needs" % (hard, need))
    print("# %d header-only + %d trickling connections, then %d new a second for %.0f s; a normal request "
          "every %.1f s" % (a.headers, a.tricklers, a.rate, a.arrive, a.every))
    for choice in a.receivers:
        if choice.startswith("url:"):
            u = urllib.request.urlparse(choice[4:])
            run_load(choice[4:], u.hostname, u.port or 80, u.path or "/api/v1/write", a)
            continue
        work = tempfile.mkdtemp(prefix="slow-senders-")
        proc = None
        try:
            proc, port, path = start(choice, work)
            run_load(choice.split(":")[0], "127.0.0.1", port, path, a)
        finally:
            if proc is not None:
                proc.terminate()
                try:
                    proc.wait(30)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
