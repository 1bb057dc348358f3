#!/usr/bin/python3
"""report.py DIR INTERVAL SCRAPER...: the table of scrape_scale.sh.

Reads DIR/www/page (samples per page: lines that are neither empty nor comments), nginx's
DIR/access.log and DIR/sink.log ("$msec $request_uri $status"; pages are /SCRAPER/I) and, per
scraper, DIR/SCRAPER.meas (key=value lines written by scrape_scale.sh: ready, t0, t1, ticks0,
ticks1, hwm_kb, threads, up, api, idle_api). Only requests logged inside a scraper's own window
[t0, t1] count.
"""
import collections
import os
import sys


def pct(v, q):
    return v[min(len(v) - 1, int(q * len(v)))]


def busiest_tenth(ts, t0, iv):
    """Largest share of the scrapes that fall in any one tenth of the interval (a sliding,
    wrapping window over the phase t mod interval): 10% is perfectly even, 100% all at once."""
    ph = sorted(((t - t0) % iv) / iv for t in ts)
    n = len(ph)
    ext = ph + [x + 1 for x in ph]
    best = j = 0
    for i in range(n):
        j = max(j, i)
        while j < i + n and ext[j] < ph[i] + 0.1:
            j += 1
        best = max(best, j - i)
    return 100.0 * best / n


def read_meas(path):
    m = {}
    try:
        for line in open(path):
            k, _, v = line.rstrip("\n").partition("=")
            m[k] = v
    except OSError:
        pass
    return m


def main():
    d, iv, scrapers = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
    per_page = sum(1 for line in open(f"{d}/www/page", errors="replace")
                   if line.strip() and not line.lstrip().startswith("#"))
    hz = os.sysconf("SC_CLK_TCK")
    meas = {s: read_meas(f"{d}/{s}.meas") for s in scrapers}
    win = {s: (float(m["t0"]), float(m["t1"])) for s, m in meas.items() if "t0" in m and "t1" in m}
    hits = {s: collections.defaultdict(list) for s in win}
    other = {s: collections.Counter() for s in win}
    for line in open(f"{d}/access.log"):
        p = line.split()
        seg = p[1].split("/") if len(p) >= 3 else []
        if len(seg) < 3 or seg[1] not in win:
            continue
        t0, t1 = win[seg[1]]
        t = float(p[0])
        if t0 <= t <= t1:
            if p[2] == "200":
                hits[seg[1]][p[1]].append(t)
            else:
                other[seg[1]][p[2]] += 1
    sink = 0
    if "vmagent" in win and os.path.exists(f"{d}/sink.log"):
        t0, t1 = win["vmagent"]
        sink = sum(1 for line in open(f"{d}/sink.log")
                   if len(line.split()) >= 3 and t0 <= float(line.split()[0]) <= t1 and line.split()[2] == "204")

    head = ["scraper", "ready s", "targets", "scrapes", "samples", "CPU s", "µs CPU per sample", "peak RSS MB",
            "threads", "interval p50/p99/max s", "late (>1.1x)", "busiest tenth %", "API p50/p99/max ms"]
    rows, us, notes = [], {}, []
    for s in scrapers:
        if s not in win:
            rows.append([s, "", "did not run"] + [""] * (len(head) - 3))
            continue
        m, t0 = meas[s], win[s][0]
        if not m.get("ticks1", "").isdigit():
            rows.append([s, "", "died during its window"] + [""] * (len(head) - 3))
            continue
        per = {u: sorted(v) for u, v in hits[s].items()}
        scrapes = sum(len(v) for v in per.values())
        samples = scrapes * per_page
        cpu = (int(m["ticks1"]) - int(m["ticks0"])) / hz
        us[s] = cpu * 1e6 / samples if samples else None
        ivs = sorted(b - a for v in per.values() for a, b in zip(v, v[1:]))
        late = sum(1 for x in ivs if x > 1.1 * iv)
        api = "-"
        if s == "kv" and m.get("api"):
            q, p50, p99, mx, failed = m["api"].split()
            api = f"{float(p50):.1f}/{float(p99):.1f}/{float(mx):.1f}"
            notes.append(f"kv API: {q} queries, {failed} not Success")
            if m.get("idle_api"):
                iq, i50, i99, imx, _ = m["idle_api"].split()
                notes.append(f"idle kvhost's API at the same time (the machine's share of the latency): "
                             f"p50/p99/max {float(i50):.1f}/{float(i99):.1f}/{float(imx):.1f} ms over {iq} queries")
        rows.append([
            s, f"{float(m['ready']):.2f}" if m.get("ready") else "-", str(len(per)), str(scrapes), str(samples), f"{cpu:.2f}",
            f"{us[s]:.2f}" if us[s] is not None else "-",
            f"{int(m['hwm_kb']) / 1024:.0f}", m["threads"],
            f"{pct(ivs, .5):.2f}/{pct(ivs, .99):.2f}/{ivs[-1]:.2f}" if ivs else "-",
            f"{late}/{len(ivs)}",
            f"{busiest_tenth([t for v in per.values() for t in v], t0, iv):.0f}" if scrapes else "-",
            api])
        if other[s]:
            notes.append(f"{s}: answers other than 200 in its window: {dict(other[s])}")
        notes.append(f"{s}: targets up at the end of its window: {m.get('up', '?')}")
    if "vmagent" in win:
        notes.append(f"vmagent: remote-write requests answered 204 by the sink in its window: {sink}")
    notes.append(f"samples per page: {per_page}")
    for n in notes:
        print("#", n)
    w = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
    line = lambda r: "| " + " | ".join(c.rjust(w[i]) if i else c.ljust(w[i]) for i, c in enumerate(r)) + " |"
    print(line(head))
    print("|" + "|".join("-" * (x + 2) for x in w) + "|")
    for r in rows:
        print(line(r))
    if us.get("kv") and us.get("vmagent"):
        print(f"RATIO kv/vmagent µs per sample: {us['kv'] / us['vmagent']:.2f}")
    else:
        print("RATIO kv/vmagent µs per sample: n/a (needs kv and vmagent with scrapes)")


if __name__ == "__main__":
    main()
