#!/usr/bin/env python3
"""Memory of one scrape target: kvhost's peak RSS while it scrapes one page twice.

usage: scrape_memory.py BINDIR PAGE
  BINDIR holds kvhost and prometheus.kvx (a Release build's bin folder); PAGE is the exposition
  text to serve (e.g. build-bench/bench-data/node.prom or big.prom). The page is served on
  127.0.0.1 and held back until kvhost's resident size before the scrape is read; the peak
  (VmHWM, reset through clear_refs) is read after the parse. Prints both rises as multiples of
  the page size. Linux only; root not needed.
"""
import http.server, os, socketserver, subprocess, sys, tempfile, threading, time

bindir, page = sys.argv[1], sys.argv[2]
body = open(page, 'rb').read()
arrived = threading.Event(); release = threading.Event(); sent = threading.Event()

class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        arrived.set(); release.wait(60); release.clear()
        self.send_response(200); self.send_header('Content-Length', str(len(body))); self.end_headers()
        self.wfile.write(body); sent.set()
    def log_message(self, *a): pass

class S(socketserver.ThreadingMixIn, http.server.HTTPServer): daemon_threads = True
srv = S(('127.0.0.1', 0), H); port = srv.server_address[1]
threading.Thread(target=srv.serve_forever, daemon=True).start()
tmp = tempfile.TemporaryDirectory()
conf = os.path.join(tmp.name, "kvhost.conf")
open(conf, 'w').write(f"""[Agent]
ListenAddress = 127.0.0.1
ListenPort = 0
Module = {bindir}/prometheus.kvx
[Prometheus]
EnableReceiver = no
[Prometheus/Targets/t]
URL = http://127.0.0.1:{port}/metrics
ScrapeInterval = 10
Timeout = 60
""")
p = subprocess.Popen([f"{bindir}/kvhost", "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
def status(key):
    for line in open(f"/proc/{p.pid}/status"):
        if line.startswith(key): return int(line.split()[1]) * 1024
def reset_peak(): open(f"/proc/{p.pid}/clear_refs", 'w').write("5")
def scrape():
    assert arrived.wait(60); arrived.clear()
    time.sleep(0.5)
    before = status("VmRSS:"); reset_peak()
    sent.clear(); release.set(); assert sent.wait(60)
    time.sleep(6)  # parse and swap (a 33 MB page takes well under this on a loaded machine)
    return before, status("VmHWM:"), status("VmRSS:")
try:
    base, peak1, after1 = scrape()
    _, peak2, after2 = scrape()
finally:
    p.terminate(); p.wait(10); srv.shutdown(); tmp.cleanup()
n = len(body)
print(f"page {n/1e6:.1f} MB: first scrape peak rise {(peak1-base)/n:.2f}x page, held after {(after1-base)/n:.2f}x; "
      f"second scrape peak rise {(peak2-base)/n:.2f}x page (base RSS {base/1e6:.1f} MB)")
