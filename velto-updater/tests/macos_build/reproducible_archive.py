#!/usr/bin/env python3
"""Builds the macOS release archive a second time and compares it with the first.

    reproducible_archive.py [--fresh-zig-cache] SOURCE_DIR [BUILD_DIR]

BUILD_DIR (default SOURCE_DIR/build/macos) holds the first build: what
scripts/build-macos.sh left, the archive and SHA256SUMS among it. The second
build is a clean one of the same commit in another folder: a clone of
SOURCE_DIR's HEAD, with the work tree's uncommitted changes to tracked files
applied, configured as scripts/build-macos.sh configures the cross build and
with the same toolchain, but building the helper alone (the tests add nothing
to the archive), then packed by its own scripts/pack-macos.sh. The two
archives and their SHA256SUMS must be equal byte for byte. The second build
shares zig's cache of compiled libc++ and compiler-rt with the first, unless
--fresh-zig-cache gives it an empty one of its own (minutes more: both
libraries are compiled again for each architecture).

When they are not, it names where they part: the gzip header's fields, an
entry's header field, or for the binary the architecture and the load
command or section holding the first byte that differs. Exit status 0 equal,
1 different, 2 the first build or a tool is missing.
"""
import hashlib
import io
import os
import re
import struct
import subprocess
import sys
import tarfile
import tempfile
import time

ARCHS = ["aarch64", "x86_64"]


def die(message, status=2):
    print(f"reproducible_archive: {message}", file=sys.stderr)
    sys.exit(status)


def run(args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        die(f"{' '.join(args)} failed:\n{result.stdout}{result.stderr}", 1)
    return result.stdout


def cache_value(cache, name):
    with open(cache) as f:
        match = re.search(rf"^{name}:[A-Z]+=(.*)$", f.read(), re.M)
    return match.group(1) if match else None


# ---------------------------------------------------------------------------
# Where two archives part


def gzip_header_fields(data):
    """The gzip header's fields a build could vary (RFC 1952)."""
    flags, mtime, xfl, os_byte = struct.unpack_from("<BIBB", data, 3)
    return {"gzip FLG": flags, "gzip MTIME": mtime, "gzip XFL": xfl, "gzip OS": os_byte}


def macho_regions(data):
    """(start, end, name) of the load commands and sections of a thin 64-bit
    Mach-O file, and of the data its symbol table and signature point to."""
    regions = []
    ncmds, sizeofcmds = struct.unpack_from("<II", data, 16)
    regions.append((0, 32, "Mach-O header"))
    offset = 32
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, offset)
        name = {0x19: "LC_SEGMENT_64", 0x1b: "LC_UUID", 0x1d: "LC_CODE_SIGNATURE",
                0x2: "LC_SYMTAB", 0xb: "LC_DYSYMTAB", 0x22: "LC_DYLD_INFO",
                0x80000022: "LC_DYLD_INFO_ONLY", 0x80000033: "LC_DYLD_EXPORTS_TRIE",
                0x80000034: "LC_DYLD_CHAINED_FIXUPS", 0x26: "LC_FUNCTION_STARTS",
                0x29: "LC_DATA_IN_CODE", 0x32: "LC_BUILD_VERSION"}.get(cmd, f"load command {cmd:#x}")
        regions.append((offset, offset + size, name))
        if cmd == 0x19:
            segname = data[offset + 8:offset + 24].rstrip(b"\0").decode()
            nsects, = struct.unpack_from("<I", data, offset + 64)
            for i in range(nsects):
                sect = offset + 72 + 80 * i
                sectname = data[sect:sect + 16].rstrip(b"\0").decode()
                addr_size = struct.unpack_from("<QQI", data, sect + 32)
                if addr_size[2]:
                    regions.append((addr_size[2], addr_size[2] + addr_size[1],
                                    f"section {segname},{sectname}"))
        elif cmd == 0x2:
            symoff, nsyms, stroff, strsize = struct.unpack_from("<IIII", data, offset + 8)
            regions.append((symoff, symoff + 16 * nsyms, "symbol table"))
            regions.append((stroff, stroff + strsize, "string table"))
        elif cmd == 0x1d:
            dataoff, datasize = struct.unpack_from("<II", data, offset + 8)
            regions.append((dataoff, dataoff + datasize, "code signature"))
        elif cmd in (0x26, 0x29, 0x80000033, 0x80000034):
            dataoff, datasize = struct.unpack_from("<II", data, offset + 8)
            regions.append((dataoff, dataoff + datasize, f"{name} data"))
        offset += size
    return regions


def macho_slices(data):
    """(architecture, bytes) of each slice of a universal Mach-O file."""
    names = {0x100000c: "arm64", 0x1000007: "x86_64"}
    magic, count = struct.unpack_from(">II", data, 0)
    if magic != 0xcafebabe:
        return [("thin", data)]
    slices = []
    for i in range(count):
        cputype, _, offset, size, _ = struct.unpack_from(">iiIII", data, 8 + 20 * i)
        slices.append((names.get(cputype, hex(cputype)), data[offset:offset + size]))
    return slices


def binary_difference(first, second):
    firsts, seconds = macho_slices(first), macho_slices(second)

    def shape(slices):
        return [(arch, len(data)) for arch, data in slices]

    if shape(firsts) != shape(seconds):
        return f"slices {shape(firsts)} against {shape(seconds)}"
    parts = []
    for (arch, one), (_, other) in zip(firsts, seconds):
        if one == other:
            continue
        at = next(i for i in range(len(one)) if one[i] != other[i])
        where = [name for start, end, name in macho_regions(one) if start <= at < end]
        parts.append(f"{arch}: first difference at byte {at}, in {', '.join(where) or 'padding'}")
    return "; ".join(parts) or "the universal header"


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def describe_difference(first_path, second_path):
    """Lines naming where two archives part."""
    first, second = read_bytes(first_path), read_bytes(second_path)
    lines = []
    for field, value in gzip_header_fields(first).items():
        other = gzip_header_fields(second)[field]
        if value != other:
            lines.append(f"{field}: {value} against {other}")
    with tarfile.open(fileobj=io.BytesIO(first)) as a, tarfile.open(fileobj=io.BytesIO(second)) as b:
        ones, others = a.getmembers(), b.getmembers()
        if [m.name for m in ones] != [m.name for m in others]:
            lines.append(f"entries: {[m.name for m in ones]} against {[m.name for m in others]}")
            return lines
        for one, other in zip(ones, others):
            for field in ("mode", "uid", "gid", "uname", "gname", "mtime", "size", "type",
                          "linkname"):
                if getattr(one, field) != getattr(other, field):
                    lines.append(f"{one.name}: header field {field}: {getattr(one, field)!r} "
                                 f"against {getattr(other, field)!r}")
            if one.isreg() and other.isreg():
                data_one, data_other = a.extractfile(one).read(), b.extractfile(other).read()
                if data_one != data_other:
                    detail = binary_difference(data_one, data_other) \
                        if one.name.endswith("/bin/velto-update-helper") else "contents"
                    lines.append(f"{one.name}: {detail}")
    if not lines:
        lines.append("the tar stream (headers' padding or the end blocks)")
    return lines


# ---------------------------------------------------------------------------


def main():
    args = sys.argv[1:]
    fresh_cache = args[:1] == ["--fresh-zig-cache"]
    args = args[1:] if fresh_cache else args
    if len(args) not in (1, 2):
        die("usage: reproducible_archive.py [--fresh-zig-cache] SOURCE_DIR [BUILD_DIR]")
    source = os.path.abspath(args[0])
    first_dir = os.path.abspath(args[1] if len(args) == 2 else
                                os.path.join(source, "build", "macos"))
    archives = sorted(n for n in os.listdir(first_dir) if n.endswith("-macos-universal.tar.gz")) \
        if os.path.isdir(first_dir) else []
    if len(archives) != 1 or not os.path.isfile(os.path.join(first_dir, "SHA256SUMS")):
        die(f"{first_dir} holds no single archive and SHA256SUMS ({archives}): "
            "run scripts/build-macos.sh first")
    first_cache = os.path.join(first_dir, "aarch64", "CMakeCache.txt")
    zig = cache_value(first_cache, "VELTO_ZIG")
    if not zig or not os.access(zig, os.X_OK):
        die(f"no zig compiler named in {first_cache}")
    toolchain_cache = os.path.dirname(os.path.dirname(zig))

    with tempfile.TemporaryDirectory(prefix="velto-reproducible-") as scratch:
        clone = os.path.join(scratch, "clone of the source")
        head = run(["git", "-C", source, "rev-parse", "HEAD"]).strip()
        run(["git", "clone", "--quiet", "--no-local", "--no-checkout", source, clone])
        run(["git", "-C", clone, "checkout", "--quiet", head])
        changes = subprocess.run(["git", "-C", source, "diff", "--binary", "HEAD"],
                                 capture_output=True, check=True).stdout
        if changes:
            print(f"== applying the work tree's uncommitted changes to {head[:12]}")
            subprocess.run(["git", "-C", clone, "apply", "--whitespace=nowarn", "-"],
                           input=changes, check=True)
        zig_cache = os.path.join(scratch, "zig-cache") if fresh_cache else \
            os.path.join(toolchain_cache, "zig-cache")
        env = dict(os.environ, VELTO_ZIG=zig, ZIG_GLOBAL_CACHE_DIR=zig_cache,
                   ZIG_LOCAL_CACHE_DIR=zig_cache)
        second_dir = os.path.join(clone, "build", "macos")
        started = time.monotonic()
        for arch in ARCHS:
            tree = os.path.join(second_dir, arch)
            print(f"== second build of the helper for {arch} in {tree}")
            # The cache variables of scripts/build-macos.sh's configure.
            run(["cmake", "-S", clone, "-B", tree, "-G", "Ninja",
                 "--toolchain", os.path.join(clone, "cmake", f"{arch}-macos.11.0.cmake"),
                 "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DVELTO_WARNINGS_AS_ERRORS=ON",
                 "-DVELTO_TESTS=ON", "-DVELTO_BENCH=OFF",
                 "-DVELTO_GTEST_SOURCE_DIR=/usr/src/googletest",
                 "-DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON"], env=env)
            run(["cmake", "--build", tree, "--target", "velto-update-helper"], env=env)
        print(run(["bash", os.path.join(clone, "scripts", "pack-macos.sh"), second_dir],
                  env=env, cwd=clone), end="")
        print(f"== second build and pack: {time.monotonic() - started:.0f} s")

        failures = []
        first_archive = os.path.join(first_dir, archives[0])
        second_archive = os.path.join(second_dir, archives[0])
        if not os.path.isfile(second_archive):
            die(f"the second build packed no {archives[0]}", 1)
        for name in (archives[0], "SHA256SUMS"):
            one = read_bytes(os.path.join(first_dir, name))
            other = read_bytes(os.path.join(second_dir, name))
            if one != other:
                failures.append(name)
        if failures:
            print(f"FAIL: {' and '.join(failures)} differ between the two clean builds:")
            for line in describe_difference(first_archive, second_archive):
                print(f"  {line}")
            return 1
        digest = hashlib.sha256(read_bytes(first_archive)).hexdigest()
        print(f"the two clean builds packed the same {archives[0]} byte for byte ({digest})")
        return 0


if __name__ == "__main__":
    sys.exit(main())
