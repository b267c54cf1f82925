#!/usr/bin/env python3
"""The diagnosis of reproducible_archive.py: given two archives that part, it
names the field where they do. Archives made here, in the layout of the
release archive, with a small universal Mach-O file as the program.
Usage: reproducible_archive_test.py
"""
import gzip
import io
import os
import struct
import sys
import tarfile
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reproducible_archive  # noqa: E402

TOP = "velto-update-helper-1.0.0-macos-universal"


def thin_macho(uuid):
    """A 64-bit Mach-O header with one load command, LC_UUID."""
    header = struct.pack("<IiiIIIII", 0xfeedfacf, 0x100000c, 0, 2, 1, 24, 0, 0)
    return header + struct.pack("<II", 0x1b, 24) + uuid + b"\0" * 64


def universal(slices):
    """A universal file of (cputype, bytes) slices, each at a 4096 boundary."""
    out = struct.pack(">II", 0xcafebabe, len(slices))
    offset, body = 4096, b""
    for cputype, data in slices:
        out += struct.pack(">iiIII", cputype, 0, offset + len(body), len(data), 12)
        body += data + b"\0" * (-len(data) % 4096)
    return out + b"\0" * (4096 - len(out)) + body


def archive(path, program, mtime=1000, gzip_mtime=0):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, data in ((f"{TOP}/bin/velto-update-helper", program),
                           (f"{TOP}/share/doc/velto-update-helper/LICENSE", b"licence\n")):
            info = tarfile.TarInfo(name)
            info.size, info.mode, info.mtime = len(data), 0o644, mtime
            tar.addfile(info, io.BytesIO(data))
    with open(path, "wb") as f:
        with gzip.GzipFile(fileobj=f, mode="wb", mtime=gzip_mtime, filename="") as z:
            z.write(raw.getvalue())


class Diagnosis(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="velto-reproducible-test-")
        self.first = os.path.join(self.scratch.name, "first.tar.gz")
        self.second = os.path.join(self.scratch.name, "second.tar.gz")
        self.program = universal([(0x100000c, thin_macho(b"\1" * 16)),
                                  (0x1000007, thin_macho(b"\2" * 16))])

    def tearDown(self):
        self.scratch.cleanup()

    def describe(self, **second):
        archive(self.first, self.program)
        archive(self.second, second.pop("program", self.program), **second)
        return reproducible_archive.describe_difference(self.first, self.second)

    def test_each_difference_is_named_by_its_field(self):
        other_uuid = universal([(0x100000c, thin_macho(b"\1" * 15 + b"\3")),
                                (0x1000007, thin_macho(b"\2" * 16))])
        cases = [
            ("gzip time", {"gzip_mtime": 77}, ["gzip MTIME: 0 against 77"]),
            ("entry times", {"mtime": 2000},
             [f"{TOP}/bin/velto-update-helper: header field mtime: 1000 against 2000",
              f"{TOP}/share/doc/velto-update-helper/LICENSE: header field mtime: 1000 against 2000"]),
            ("the arm64 UUID", {"program": other_uuid},
             [f"{TOP}/bin/velto-update-helper: arm64: first difference at byte 55, in LC_UUID"]),
        ]
        for name, second, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.describe(**second), expected)


if __name__ == "__main__":
    unittest.main()
