#!/usr/bin/python3
"""A remote write 2.0 sender, independent of the receiver under test: it builds its requests
with the classes protoc generates from the 2.0 schema (python3-protobuf), interns the strings
itself, compresses with python3-snappy and posts over HTTPS with basic credentials, as a
Prometheus server configured with `protobuf_message: io.prometheus.write.v2.Request` does.

  remote_write_v2_sender.py --classes DIR --url URL --ca FILE --user U --password P --request KIND
  remote_write_v2_sender.py --classes DIR --raw FILE --request KIND   (the bytes, uncompressed)

DIR holds write_v2_pb2.py (protoc --python_out). KIND:
  node       node-exporter series with metadata, an application counter with an exemplar and a
             native histogram (the values below are what the interop test expects pushed)
  odd        the same with one label reference too many in the third series
  v3         the node request announced as a message the receiver does not know
Prints one JSON object: status, the X-Prometheus-Remote-Write-* response headers, body.
"""
import argparse
import base64
import http.client
import json
import ssl
import sys
import time
import urllib.parse

INSTANCE = "10.0.0.5:9100"
CPU_SECONDS = {("0", "idle"): 81234.5, ("0", "user"): 2011.25, ("1", "idle"): 80999.75, ("1", "user"): 1987.0}
LOAD1 = 0.42
MEM_AVAILABLE = 6123456512.0
KERNEL = "6.1.0-18-amd64"
REQUESTS = [1027.0, 1031.0]  # two samples of http_requests_total{code="200"}, the last one last


class Request:
    """A 2.0 request under construction: every string once in the symbol table."""

    def __init__(self, pb):
        self.pb = pb
        self.msg = pb.Request()
        self.index = {}
        self.ref("")  # the first symbol is always the empty string

    def ref(self, text):
        if text not in self.index:
            self.index[text] = len(self.msg.symbols)
            self.msg.symbols.append(text)
        return self.index[text]

    def refs(self, labels):
        out = []
        for name in sorted(labels):  # label names sorted, as senders must
            out += [self.ref(name), self.ref(labels[name])]
        return out

    def series(self, name, labels, kind, help_text, unit=""):
        ts = self.msg.timeseries.add()
        ts.labels_refs.extend(self.refs(dict(labels, __name__=name, instance=INSTANCE, job="node")))
        ts.metadata.type = kind
        ts.metadata.help_ref = self.ref(help_text)
        ts.metadata.unit_ref = self.ref(unit)
        return ts


def node_request(pb, now_ms):
    r = Request(pb)
    md = pb.Metadata
    for (cpu, mode), value in sorted(CPU_SECONDS.items()):
        ts = r.series("node_cpu_seconds_total", {"cpu": cpu, "mode": mode}, md.METRIC_TYPE_COUNTER,
                      "Seconds the CPUs spent in each mode.", "seconds")
        ts.samples.add(value=value, timestamp=now_ms)
    r.series("node_load1", {}, md.METRIC_TYPE_GAUGE, "1m load average.").samples.add(value=LOAD1, timestamp=now_ms)
    r.series("node_memory_MemAvailable_bytes", {}, md.METRIC_TYPE_GAUGE, "Memory information field MemAvailable_bytes.",
             "bytes").samples.add(value=MEM_AVAILABLE, timestamp=now_ms)
    uname = r.series("node_uname_info", {"release": KERNEL, "machine": "x86_64", "sysname": "Linux"},
                     md.METRIC_TYPE_GAUGE, "Labeled system information as provided by the uname system call.")
    uname.samples.add(value=1, timestamp=now_ms)
    # An application counter with two samples and an exemplar pointing at a trace.
    requests = r.series("http_requests_total", {"code": "200", "handler": "/api"}, md.METRIC_TYPE_COUNTER,
                        "Requests served.")
    for i, value in enumerate(REQUESTS):
        requests.samples.add(value=value, timestamp=now_ms - 15000 + 15000 * i)
    exemplar = requests.exemplars.add(value=1, timestamp=now_ms - 3)
    exemplar.labels_refs.extend(r.refs({"trace_id": "4bf92f3577b34da6a3ce929d0e0e4736"}))
    # A native histogram (exponential buckets, schema 3) and no float samples.
    latency = r.series("http_request_duration_seconds", {"handler": "/api"}, md.METRIC_TYPE_HISTOGRAM,
                       "Request latency.", "seconds")
    h = latency.histograms.add(count_int=12, sum=3.7, schema=3, zero_threshold=1e-128, zero_count_int=1,
                               timestamp=now_ms, reset_hint=pb.Histogram.RESET_HINT_NO)
    h.positive_spans.add(offset=-20, length=3)
    h.positive_deltas.extend([2, 3, -1])  # counts 2, 5, 4: with the zero bucket 12
    return r.msg


def build(pb, kind, now_ms):
    msg = node_request(pb, now_ms)
    if kind == "odd":
        msg.timeseries[2].labels_refs.append(1)
    return msg


def post(args, body):
    url = urllib.parse.urlsplit(args.url)
    context = ssl.create_default_context(cafile=args.ca)
    connection = http.client.HTTPSConnection(url.hostname, url.port, context=context, timeout=20)
    proto = "io.prometheus.write.v3.Request" if args.request == "v3" else "io.prometheus.write.v2.Request"
    credentials = base64.b64encode(f"{args.user}:{args.password}".encode()).decode()
    connection.request("POST", url.path, body=body, headers={
        "Content-Type": f"application/x-protobuf;proto={proto}",
        "Content-Encoding": "snappy",
        "X-Prometheus-Remote-Write-Version": "2.0.0",
        "User-Agent": "kv-interop-rw2-sender/1",
        "Authorization": f"Basic {credentials}",
    })
    response = connection.getresponse()
    answer = {"status": response.status, "body": response.read().decode("utf-8", "replace"), "headers": {}}
    for name, value in response.getheaders():
        if name.lower().startswith("x-prometheus-remote-write-"):
            answer["headers"][name.lower()] = value
    connection.close()
    return answer


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--classes", required=True)
    ap.add_argument("--request", choices=["node", "odd", "v3"], default="node")
    ap.add_argument("--raw")
    ap.add_argument("--url")
    ap.add_argument("--ca")
    ap.add_argument("--user", default="")
    ap.add_argument("--password", default="")
    args = ap.parse_args()
    sys.path.insert(0, args.classes)
    import write_v2_pb2 as pb  # noqa: E402 (generated at test time)

    raw = build(pb, args.request, int(time.time() * 1000)).SerializeToString()
    if args.raw:
        with open(args.raw, "wb") as f:
            f.write(raw)
        return 0
    import snappy  # python3-snappy: the block format
    print(json.dumps(post(args, snappy.compress(raw))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
