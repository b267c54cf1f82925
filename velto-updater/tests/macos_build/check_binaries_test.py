#!/usr/bin/env python3
"""Runs scripts/check-macos-binaries.py on what the macOS cross build made.

The real helper and test programs pass. Copies of the helper altered to show
one fault each fail with the checker's failure status (1, never the 2 of a
tool error), naming that fault and no other: the single-architecture helper,
a library the exact list does not hold (one that a check by folder would let
through), CommonCrypto names left in the symbol table but bound under
another name, and a byte of code changed under the arm64 signature. Usage:
check_binaries_test.py SOURCE_DIR [BUILD_DIR]; BUILD_DIR is the cross build's
output (VELTO_MACOS_BUILD_DIR, else SOURCE_DIR/build/macos). Exits 77 (a
skip) when there is none: scripts/build-macos.sh runs this itself after each
build.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = BUILD_DIR = None
CHECKER = None
OBJDUMP = "llvm-objdump-14"


def run_checker(*files, objdump=OBJDUMP):
    return subprocess.run([sys.executable, CHECKER, "--objdump", objdump, *files],
                          capture_output=True, text=True, timeout=120, check=False)


def failures(run):
    return [line for line in run.stdout.splitlines() if line.startswith("FAIL")]


def slices(data):
    """{arch: (offset, size)} of a universal file (big-endian fat header)."""
    names = {0x01000007: "x86_64", 0x0100000C: "arm64"}
    magic, count = struct.unpack_from(">II", data)
    assert magic == 0xCAFEBABE, "not a universal file"
    found = {}
    for i in range(count):
        cputype, _, offset, size, _ = struct.unpack_from(">iiIII", data, 8 + 20 * i)
        found[names[cputype]] = (offset, size)
    return found


def add_library(data, arch, name):
    """A further LC_LOAD_DYLIB in the header padding of one slice."""
    offset, _ = slices(data)[arch]
    ncmds, sizeofcmds = struct.unpack_from("<II", data, offset + 16)
    path = name.encode() + b"\0"
    size = (24 + len(path) + 7) // 8 * 8
    command = struct.pack("<IIIIII", 0xC, size, 24, 2, 0x10000, 0x10000) + path
    command += bytes(size - len(command))
    at = offset + 32 + sizeofcmds
    assert data[at:at + size] == bytes(size), "no header padding to add a command in"
    data[at:at + size] = command
    struct.pack_into("<II", data, offset + 16, ncmds + 1, sizeofcmds + size)


def rename_in_bind_info(data, arch, old, new):
    """Renames a symbol in the slice's dyld bind information, not in its symbol table."""
    offset, _ = slices(data)[arch]
    ncmds = struct.unpack_from("<I", data, offset + 16)[0]
    at = offset + 32
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, at)
        if cmd in (0x22, 0x80000022):  # LC_DYLD_INFO, LC_DYLD_INFO_ONLY
            fields = struct.unpack_from("<10I", data, at + 8)
            start = offset + min(f for f in fields[0::2] if f)
            end = offset + max(o + s for o, s in zip(fields[0::2], fields[1::2]))
            where = data.find(old, start, end)
            assert where >= 0 and len(old) == len(new), f"{old} not in the bind information"
            data[where:where + len(old)] = new
            return
        at += size
    raise AssertionError("no LC_DYLD_INFO")


def signed_pages(data, arch, page_size=16384):
    """How many pages the slice's code signature hashes: its code runs up to
    the signature (LC_CODE_SIGNATURE's data offset)."""
    offset, _ = slices(data)[arch]
    ncmds = struct.unpack_from("<I", data, offset + 16)[0]
    at = offset + 32
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, at)
        if cmd == 0x1D:  # LC_CODE_SIGNATURE
            dataoff = struct.unpack_from("<I", data, at + 8)[0]
            return (dataoff + page_size - 1) // page_size
        at += size
    raise AssertionError("no LC_CODE_SIGNATURE")


class Checker(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="velto-check-macos-")
        self.helper = os.path.join(BUILD_DIR, "velto-update-helper")

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def altered(self, change):
        with open(self.helper, "rb") as f:
            data = bytearray(f.read())
        change(data)
        path = os.path.join(self.scratch, "velto-update-helper")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def assert_fails(self, run, expected):
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertEqual(failures(run), expected, run.stdout)
        self.assertEqual(run.stderr, f"{len(expected)} check(s) failed\n")

    def test_the_real_build_passes(self):
        tests = sorted(os.path.join(BUILD_DIR, "tests", name)
                       for name in os.listdir(os.path.join(BUILD_DIR, "tests")))
        run = run_checker(self.helper, *tests)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(failures(run), [])
        self.assertIn(f"all checks passed: the helper and {len(tests)} test binaries\n",
                      run.stdout)

    def test_the_single_architecture_helper_fails(self):
        run = run_checker(os.path.join(BUILD_DIR, "aarch64/velto-updater/velto-update-helper"))
        self.assert_fails(run, ["FAIL helper: exactly arm64 and x86_64: found a thin file for arm64"])

    def test_each_altered_copy_fails_on_its_fault_only(self):
        init, update, final = (f"_CC_SHA256_{n}" for n in ("Init", "Update", "Final"))
        with open(self.helper, "rb") as f:
            pages = signed_pages(f.read(), "arm64")

        def code_byte(data):
            offset, _ = slices(data)["arm64"]
            # Page 1 of the arm64 slice, in __TEXT (pages of 16 KiB).
            data[offset + 16384 + 100] ^= 0xFF

        cases = [
            ("a library under /usr/lib that is not on the list",
             lambda data: add_library(data, "x86_64", "/usr/lib/libz.1.dylib"),
             ["FAIL helper [x86_64]: loads /usr/lib/libSystem.B.dylib, and besides it "
              "/usr/lib/libc++.1.dylib at most: found /usr/lib/libSystem.B.dylib, "
              "/usr/lib/libz.1.dylib"]),
            ("CC_SHA256_Init in the symbol table, bound as another name",
             lambda data: rename_in_bind_info(data, "x86_64", init.encode(),
                                              b"_CC_SHA256_Ixit"),
             [f"FAIL helper [x86_64]: binds {init}, {update}, {final} to libSystem: "
              f"found {init} unbound"]),
            ("a byte of code changed under the arm64 signature", code_byte,
             ["FAIL helper [arm64]: carries a code signature that matches its pages: "
              f"found page 1 of {pages} (bytes 16384 to 32768) does not match its sha256 hash"]),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                self.assert_fails(run_checker(self.altered(change)), expected)

    def test_a_tool_error_is_no_failure_of_the_checks(self):
        run = run_checker(self.helper, objdump="velto-no-such-objdump")
        self.assertEqual(run.returncode, 2, run.stdout + run.stderr)
        self.assertEqual(failures(run), [])
        self.assertTrue(run.stderr.startswith(
            "check-macos-binaries: velto-no-such-objdump not found;"), run.stderr)


if __name__ == "__main__":
    SOURCE_DIR = os.path.abspath(sys.argv.pop(1))
    BUILD_DIR = os.path.abspath(
        sys.argv.pop(1) if len(sys.argv) > 1 and not sys.argv[1].startswith("-") else
        os.environ.get("VELTO_MACOS_BUILD_DIR") or os.path.join(SOURCE_DIR, "build/macos"))
    CHECKER = os.path.join(SOURCE_DIR, "scripts", "check-macos-binaries.py")
    needed = [os.path.join(BUILD_DIR, "velto-update-helper"),
              os.path.join(BUILD_DIR, "aarch64/velto-updater/velto-update-helper"),
              os.path.join(BUILD_DIR, "tests")]
    absent = [path for path in needed if not os.path.exists(path)]
    if absent:
        print(f"skipped: no macOS cross build in {BUILD_DIR} ({absent[0]} is missing); "
              "scripts/build-macos.sh makes one and runs these checks itself")
        sys.exit(77)
    if not shutil.which(OBJDUMP):
        print(f"skipped: {OBJDUMP} not found (apt-get install llvm-14)")
        sys.exit(77)
    unittest.main()
