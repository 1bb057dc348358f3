#!/usr/bin/python3
"""Live probes for scrape_scale.sh.

probe.py lat URL NAME SECONDS [PERIOD]
    asks kvhost at URL for the metric NAME every PERIOD seconds (0.2) for SECONDS, on a new
    connection each time as `kv get` does; prints "QUERIES P50 P99 MAX FAILED" (milliseconds;
    FAILED counts answers other than Success, errors and time-outs).
probe.py up kv|prom URL
    targets whose last scrape succeeded, as "UP/TOTAL": kvhost's table Prometheus.Targets (STATUS 1),
    or /api/v1/targets of Prometheus or vmagent (health "up").
"""
import json
import sys
import time
import urllib.parse
import urllib.request

OPEN = urllib.request.build_opener(urllib.request.ProxyHandler({})).open  # loopback: no proxy


def pct(v, q):
    return v[min(len(v) - 1, int(q * len(v)))]


def lat(base, name, secs, period=0.2):
    url = base + "/v1/metric?" + urllib.parse.urlencode({"name": name})
    ms, failed = [], 0
    end = time.monotonic() + secs
    due = time.monotonic()
    while time.monotonic() < end:
        t = time.perf_counter()
        try:
            with OPEN(url, timeout=10) as r:
                ok = json.loads(r.read()).get("result") == "Success"
        except Exception:
            ok = False
        ms.append((time.perf_counter() - t) * 1000)
        failed += not ok
        due = max(due + period, time.monotonic())
        time.sleep(max(0.0, due - time.monotonic()))
    ms.sort()
    if not ms:
        print("0 0 0 0 0")
        return
    print(f"{len(ms)} {pct(ms, .5):.2f} {pct(ms, .99):.2f} {ms[-1]:.2f} {failed}")


def up(kind, base):
    try:
        if kind == "kv":
            with OPEN(base + "/v1/table?name=Prometheus.Targets", timeout=30) as r:
                t = json.loads(r.read())
            col = [c["name"].upper() for c in t["columns"]].index("STATUS")
            rows = t["rows"]
            n_up = sum(1 for row in rows if str(row[col]) == "1")
            print(f"{n_up}/{len(rows)}")
        else:
            with OPEN(base + "/api/v1/targets?state=active", timeout=30) as r:
                t = json.loads(r.read())["data"]["activeTargets"]
            print(f"{sum(1 for x in t if x.get('health') == 'up')}/{len(t)}")
    except Exception as e:  # the table still prints; the reason shows in its note
        print(f"?({type(e).__name__})")


if __name__ == "__main__":
    a = sys.argv[1:]
    if len(a) >= 4 and a[0] == "lat":
        lat(a[1], a[2], float(a[3]), float(a[4]) if len(a) > 4 else 0.2)
    elif len(a) == 3 and a[0] == "up":
        up(a[1], a[2])
    else:
        sys.exit(__doc__)
