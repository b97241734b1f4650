#!/usr/bin/env python3
"""Makes the two archives of this folder that no tool writes: reduced.zip and
encrypted-legacy.zip. Run from this folder with the project's fixture folder as argument:

    python3 make-legacy.py ../../data/fixtures

reduced.zip: the picture TEST.JPG of the fixtures sc_Zip.reduce1.zip to sc_Zip.reduce4.zip,
one entry per reduce factor, each cut to its first 400 packed bytes and declared as the
first 200 bytes of the picture (those 400 bytes hold them; expected/sc_Original_test.jpg is
the check). encrypted-legacy.zip: the shrunk entries of cc_SHRUNK.ZIP and the imploded entry
of cc_imploding-4Kdict-2trees.zip under traditional encryption, password "Korvane".
"""
import os
import struct
import sys
import zlib

PASSWORD = b"Korvane"


def entries(path):
    data = open(path, "rb").read()
    end = data.rfind(b"PK\x05\x06")
    count, = struct.unpack_from("<H", data, end + 10)
    offset, = struct.unpack_from("<I", data, end + 16)
    for _ in range(count):
        f = struct.unpack_from("<IHHHHHHIIIHHHHHII", data, offset)
        name = data[offset + 46:offset + 46 + f[10]]
        offset += 46 + f[10] + f[11] + f[12]
        local = f[16]
        name_len, extra_len = struct.unpack_from("<HH", data, local + 26)
        start = local + 30 + name_len + extra_len
        yield dict(name=name, made=f[1], need=f[2], flags=f[3], method=f[4], time=f[5], date=f[6],
                   crc=f[7], size=f[9], external=f[15], packed=data[start:start + f[8]])


def crc_step(crc, b):
    return zlib.crc32(bytes([b]), crc ^ 0xFFFFFFFF) ^ 0xFFFFFFFF


def encrypt(packed, check_byte):
    k = [0x12345678, 0x23456789, 0x34567890]

    def step(p):
        k[0] = crc_step(k[0], p)
        k[1] = ((k[1] + (k[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k[2] = crc_step(k[2], k[1] >> 24)

    for b in PASSWORD:
        step(b)
    out = bytearray()
    for p in bytes(range(0x31, 0x3C)) + bytes([check_byte]) + packed:
        t = (k[2] & 0xFFFF) | 2
        out.append(p ^ (((t * (t ^ 1)) >> 8) & 0xFF))
        step(p)
    return bytes(out)


def write_zip(path, items):
    body = bytearray()
    central = bytearray()
    for e in items:
        offset = len(body)
        fields = (e["need"], e["flags"], e["method"], e["time"], e["date"], e["crc"], len(e["packed"]), e["size"],
                  len(e["name"]), 0)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, *fields) + e["name"] + e["packed"]
        central += struct.pack("<IH", 0x02014B50, e["made"]) + struct.pack("<HHHHHIIIHH", *fields)
        central += struct.pack("<HHHII", 0, 0, 0, e["external"], offset) + e["name"]
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(items), len(items), len(central), len(body), 0)
    open(path, "wb").write(bytes(body + central + end))


def main(fixtures):
    picture = open(os.path.join(fixtures, "expected", "sc_Original_test.jpg"), "rb").read()
    reduced = []
    for factor in range(1, 5):
        e = next(x for x in entries(os.path.join(fixtures, "sc_Zip.reduce%d.zip" % factor)) if x["name"] == b"TEST.JPG")
        e.update(name=b"reduce%d.jpg" % factor, packed=e["packed"][:400], size=200,
                 crc=zlib.crc32(picture[:200]))
        reduced.append(e)
    write_zip("reduced.zip", reduced)

    legacy = list(entries(os.path.join(fixtures, "cc_SHRUNK.ZIP")))
    legacy += list(entries(os.path.join(fixtures, "cc_imploding-4Kdict-2trees.zip")))
    for e in legacy:
        e["packed"] = encrypt(e["packed"], e["crc"] >> 24)
        e["flags"] |= 1
    write_zip("encrypted-legacy.zip", legacy)


if __name__ == "__main__":
    main(sys.argv[1])
