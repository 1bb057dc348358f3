#!/usr/bin/python3
"""Turn a remote write 1.0 body into the same content as a 2.0 body, for load runs that compare
the two versions on the same series (python3 standard library; python3-snappy to compress).

  rw_v1_to_v2.py IN OUT_PREFIX

IN is a 1.0 WriteRequest, snappy-compressed (.snappy) or not (.pb). Writes OUT_PREFIX.pb (the
2.0 Request) and OUT_PREFIX.snappy, and prints the sizes of both versions. Every string goes
once into the symbol table (the empty string first, then in order of first use); series,
labels and samples keep their order; metadata entries become the metadata of the series of
their metric family. The wire format is written by hand, so that the bodies do not come from
the code they load.
"""
import struct
import sys


def varint(n):
    if n < 0:
        n += 1 << 64
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def read_varint(b, i):
    n = shift = 0
    while True:
        c = b[i]
        i += 1
        n |= (c & 0x7F) << shift
        shift += 7
        if c < 0x80:
            return n, i


def fields(b):
    """(number, wire type, value) of every field of a message; value is bytes for length-
    delimited fields, an int for varints and fixed64."""
    i = 0
    while i < len(b):
        key, i = read_varint(b, i)
        wt = key & 7
        if wt == 0:
            v, i = read_varint(b, i)
        elif wt == 1:
            v = struct.unpack_from("<Q", b, i)[0]
            i += 8
        elif wt == 2:
            n, i = read_varint(b, i)
            v = bytes(b[i:i + n])
            i += n
        elif wt == 5:
            v = struct.unpack_from("<I", b, i)[0]
            i += 4
        else:
            raise ValueError(f"wire type {wt} not expected in a remote-write body")
        yield key >> 3, wt, v


def ld(number, payload):
    return varint((number << 3) | 2) + varint(len(payload)) + payload


def read_v1(raw):
    series, metadata = [], {}
    for number, wt, value in fields(raw):
        if number == 1 and wt == 2:
            labels, samples = [], []
            for n, w, v in fields(value):
                if n == 1 and w == 2:
                    label = {k: x for k, _, x in fields(v)}
                    labels.append((label.get(1, b""), label.get(2, b"")))
                elif n == 2 and w == 2:
                    sample = {k: x for k, _, x in fields(v)}
                    samples.append((sample.get(1, 0), sample.get(2, 0)))  # value bits, timestamp
            series.append((labels, samples))
        elif number == 3 and wt == 2:
            m = {k: x for k, _, x in fields(value)}
            metadata[m.get(2, b"")] = (m.get(1, 0), m.get(4, b""), m.get(5, b""))
    return series, metadata


def write_v2(series, metadata):
    symbols, index = [], {}

    def ref(text):
        if text not in index:
            index[text] = len(symbols)
            symbols.append(text)
        return index[text]

    ref(b"")
    out = bytearray()
    for labels, samples in series:
        refs = b"".join(varint(ref(name)) + varint(ref(value)) for name, value in labels)
        body = ld(1, refs)
        for bits, ts in samples:
            body += ld(2, b"\x09" + struct.pack("<Q", bits) + (b"\x10" + varint(ts) if ts else b""))
        name = dict(labels).get(b"__name__")
        if name in metadata:
            kind, help_text, unit = metadata[name]
            md = (b"\x08" + varint(kind) if kind else b"") + b"\x18" + varint(ref(help_text)) + b"\x20" + varint(ref(unit))
            body += ld(5, md)
        out += ld(5, body)
    return b"".join(ld(4, s) for s in symbols) + bytes(out), len(symbols)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    import snappy  # python3-snappy
    data = open(sys.argv[1], "rb").read()
    raw_v1 = snappy.decompress(data) if sys.argv[1].endswith(".snappy") else data
    series, metadata = read_v1(raw_v1)
    raw_v2, nsymbols = write_v2(series, metadata)
    compressed_v2 = snappy.compress(raw_v2)
    with open(sys.argv[2] + ".pb", "wb") as f:
        f.write(raw_v2)
    with open(sys.argv[2] + ".snappy", "wb") as f:
        f.write(compressed_v2)
    compressed_v1 = len(snappy.compress(raw_v1))
    print(f"series={len(series)} samples={sum(len(s) for _, s in series)} symbols={nsymbols} "
          f"v1_bytes={len(raw_v1)} v1_snappy_bytes={compressed_v1} "
          f"v2_bytes={len(raw_v2)} v2_snappy_bytes={len(compressed_v2)} "
          f"v2_vs_v1_snappy={len(compressed_v2) / compressed_v1:.3f} v2_vs_v1_raw={len(raw_v2) / len(raw_v1):.3f}")


if __name__ == "__main__":
    main()
