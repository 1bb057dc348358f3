#!/usr/bin/env python3
"""The receiver's memory under the largest bodies it takes, beside the README's worst case.

usage: receiver_memory.py BINDIR [--threads 1 2] [--senders 40] [--rounds 3]
  BINDIR holds kvhost and prometheus.kvx (a build's bin folder).

For each ReceiverThreads value, kvhost starts with the receiver's default limits (MaxRequestSize
32 MiB, MaxBufferedBytes 256 MiB, MaxConnections 256) and --senders clients post at once, in
--rounds rounds, a body of about 29 MiB that decompresses to 256 MiB (the largest accepted): a
valid WriteRequest of many series. During each round kvhost's resident size is sampled every
20 ms and its high-water mark read afterwards (reset through clear_refs before the round);
between rounds it is read once the receiver is idle again. Printed in MiB: the resident
size before the first round, the peak of each round and its rise over that start, the README's
bound (MaxBufferedBytes + ReceiverThreads x 256 MiB + MaxConnections x 32 KiB) and the resident
size left after each round. Linux only; root not needed. Python standard library only.
"""
import argparse, http.client, os, socket, struct, subprocess, sys, tempfile, threading, time, urllib.request

MIB = 1024 * 1024
UNIT = 4096                    # bytes of WriteRequest per repeated unit
TOTAL = 256 * MIB              # decompressed size: the largest the receiver accepts


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def field(number, payload):
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def series(labels, value):
    body = b"".join(field(1, field(1, k) + field(2, v)) for k, v in labels)
    body += field(2, struct.pack("<Bd", 1 << 3 | 1, value) + varint(2 << 3) + varint(1700000000000))
    return field(1, body)


def unit_parts():
    """A varying head (one series per unit, told apart by a counter) and a constant tail of
    series that pads the unit to exactly UNIT bytes."""
    def head(i):
        return series([(b"__name__", b"node_network_receive_bytes_total"), (b"device", b"eth%08d" % i),
                       (b"instance", b"host-%08d:9100" % i), (b"job", b"node")] +
                      [(b"label_%d" % k, b"value-%08d-%d" % (i, k)) for k in range(5)], float(i))
    tail, cpu = b"", 0
    while True:
        s = series([(b"__name__", b"node_cpu_seconds_total"), (b"cpu", b"%d" % cpu), (b"mode", b"idle"),
                    (b"instance", b"host:9100"), (b"job", b"node")], 1.5)
        if len(head(0)) + len(tail) + len(s) + 64 > UNIT:
            break
        tail, cpu = tail + s, cpu + 1
    pad = UNIT - len(head(0)) - len(tail)
    for n in range(pad, 0, -1):  # a last series whose label value fills the unit exactly
        s = series([(b"__name__", b"pad"), (b"v", b"p" * n)], 0.0)
        if len(s) == pad:
            return head, tail + s
    raise SystemExit("cannot pad the unit")


def snappy_body():
    """Snappy block: each unit's head as a literal, its tail copied from the unit before."""
    head, tail = unit_parts()
    out = bytearray(varint(TOTAL))

    def literal(data):
        n = len(data) - 1
        out.extend(bytes([n << 2]) if n < 60 else bytes([60 << 2, n]) if n < 256 else bytes([61 << 2]) + struct.pack("<H", n))
        out.extend(data)

    for i in range(TOTAL // UNIT):
        h = head(i)
        literal(h)
        if i == 0:
            for k in range(0, len(tail), 65536):
                literal(tail[k:k + 65536])
            continue
        left = len(tail)
        while left > 0:
            n = min(64, left)
            out.extend(bytes([(n - 1) << 2 | 2]) + struct.pack("<H", UNIT))  # copy from one unit back
            left -= n
    return bytes(out)


def rss_mib(pid, key="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def post(port, body, results):
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        c.request("POST", "/api/v1/write", body=body,
                  headers={"Content-Type": "application/x-protobuf", "Content-Encoding": "snappy"})
        r = c.getresponse()
        r.read()
        results.append(r.status)
    except (OSError, http.client.HTTPException) as e:
        results.append(type(e).__name__)


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def wait_idle(pid, seconds=60):
    """Until kvhost used no CPU for half a second (the receiver is done with every body)."""
    end, last = time.monotonic() + seconds, cpu_ticks(pid)
    while time.monotonic() < end:
        time.sleep(0.5)
        now = cpu_ticks(pid)
        if now == last:
            return
        last = now


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def measure(bindir, threads, body, senders, rounds):
    work = tempfile.TemporaryDirectory()
    port, api = free_port(), free_port()
    conf = os.path.join(work.name, "agent.conf")
    with open(conf, "w") as f:
        f.write("[Agent]\nListenPort = %d\nModule = %s/prometheus.kvx\n[Prometheus]\nPort = %d\nReceiverThreads = %d\n"
                "Metric = up:Target.Up:instance\n" % (api, bindir, port, threads))
    proc = subprocess.Popen([os.path.join(bindir, "kvhost"), "-c", conf], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                urllib.request.urlopen("http://127.0.0.1:%d/v1/modules" % api, timeout=2).read()
                break
            except OSError:
                time.sleep(0.2)
        start = rss_mib(proc.pid)
        bound = 256 + threads * 256 + 256 * 32 / 1024.0
        print("# ReceiverThreads=%d: resident at start %.0f MiB; README bound %.0f MiB above it" % (threads, start, bound))
        print("%5s %8s %9s %9s %9s  %s" % ("round", "peak", "rise", "bound", "after", "answers"))
        for r in range(rounds):
            results, peak, done = [], 0.0, threading.Event()
            with open("/proc/%d/clear_refs" % proc.pid, "w") as f:
                f.write("5")  # VmHWM starts again from the resident size now
            clients = [threading.Thread(target=post, args=(port, body, results)) for _ in range(senders)]
            for c in clients:
                c.start()

            def sample():
                nonlocal peak
                while not done.is_set():
                    peak = max(peak, rss_mib(proc.pid))
                    time.sleep(0.02)
            sampler = threading.Thread(target=sample)
            sampler.start()
            for c in clients:
                c.join()
            wait_idle(proc.pid)
            done.set()
            sampler.join()
            peak = max(peak, rss_mib(proc.pid, "VmHWM"))  # a peak between two samples
            time.sleep(1)  # the receiver gives freed heap memory back on its next tick
            after = rss_mib(proc.pid)
            answers = {}
            for x in results:
                answers[x] = answers.get(x, 0) + 1
            print("%5d %8.0f %9.0f %9.0f %9.0f  %s" % (r + 1, peak, peak - start, bound, after,
                                                        " ".join("%s:%d" % kv for kv in sorted(answers.items(), key=str))))
            sys.stdout.flush()
    finally:
        proc.terminate()
        proc.wait(60)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("bindir")
    p.add_argument("--threads", type=int, nargs="+", default=[1, 2])
    p.add_argument("--senders", type=int, default=40)
    p.add_argument("--rounds", type=int, default=3)
    a = p.parse_args()
    body = snappy_body()
    print("# body: %.1f MiB, decompresses to %d MiB; %d senders at once" % (len(body) / MIB, TOTAL // MIB, a.senders))
    for t in a.threads:
        measure(os.path.abspath(a.bindir), t, body, a.senders, a.rounds)


if __name__ == "__main__":
    main()
