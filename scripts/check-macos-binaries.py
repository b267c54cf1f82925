#!/usr/bin/env python3
"""Checks what a macOS build of the helper produced, from its Mach-O headers.

    check-macos-binaries.py [--objdump TOOL] [--tests-in DIR] HELPER [TEST_BINARY ...]

HELPER must be one universal file holding exactly arm64 and x86_64; each
slice must be for macOS with minos 11.0, load /usr/lib/libSystem.B.dylib and
no library but it and /usr/lib/libc++.1.dylib (which Apple's toolchain links),
bind CC_SHA256_Init, CC_SHA256_Update and CC_SHA256_Final to libSystem and
carry no OpenSSL name; its arm64 slice must carry a code signature, and every
slice that carries one must match it: each page of the code that its code
directories hash, up to the signature, hashes to what they say. Each
TEST_BINARY must hold exactly arm64 and x86_64, each slice for macOS with
minos 11.0. --tests-in adds every Mach-O program under DIR (CMake's
CMakeFiles folders and HELPER itself left out) to the test binaries, as a
build with both architectures in one tree leaves them.

The imports are those of the bind tables (the ones dyld binds), not the
undefined names of the symbol table, where the linker leaves names it never
binds. Everything but the signature's bytes is read with llvm-objdump (TOOL,
else $OBJDUMP, else the first of llvm-objdump-14, llvm-objdump, objdump on
PATH; on macOS, Xcode's objdump is llvm-objdump), so the cross build on Linux
and the job that builds with Apple's toolchain run the same checks. Prints one
line per check; exits 1 if any fails, naming what it found, and 2 if the tool
is missing or cannot read a file.
"""
import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys

ARCHITECTURES = ["arm64", "x86_64"]
MINOS = "11.0"
SYSTEM_LIBRARY = "/usr/lib/libSystem.B.dylib"
ACCEPTED_LIBRARIES = [SYSTEM_LIBRARY, "/usr/lib/libc++.1.dylib"]
COMMONCRYPTO_IMPORTS = ["_CC_SHA256_Init", "_CC_SHA256_Update", "_CC_SHA256_Final"]
# Names that only OpenSSL's libcrypto and libssl define, as Mach-O spells them
# (a leading underscore).
OPENSSL_SYMBOL = re.compile(
    r"^_(EVP_|OPENSSL_|OSSL_|ERR_|CRYPTO_|SSL_|BIO_|RAND_|SHA(1|224|256|384|512)(_|$))")
OPENSSL_LIBRARY = re.compile(r"lib(crypto|ssl)[.\d]*\.dylib$")
LOAD_COMMANDS = ("LC_LOAD_DYLIB", "LC_LOAD_WEAK_DYLIB", "LC_REEXPORT_DYLIB",
                 "LC_LAZY_LOAD_DYLIB", "LC_LOAD_UPWARD_DYLIB")


class ToolError(Exception):
    pass


def find_objdump(requested):
    candidates = [requested] if requested else (
        [os.environ["OBJDUMP"]] if os.environ.get("OBJDUMP") else
        ["llvm-objdump-14", "llvm-objdump", "objdump"])
    for name in candidates:
        path = shutil.which(name)
        if path:
            return path
    raise ToolError(f"{candidates[0]} not found; install it with: apt-get install llvm-14 "
                    "(on macOS: xcode-select --install)")


def objdump(tool, path, *args):
    run = subprocess.run([tool, "--macho", *args, path], capture_output=True, text=True,
                         check=False)
    if run.returncode != 0:
        raise ToolError(f"{os.path.basename(tool)} {' '.join(args)} {path} failed: "
                        f"{run.stderr.strip() or 'exit status ' + str(run.returncode)}")
    return run.stdout


CPU_TYPES = {"ARM64": "arm64", "X86_64": "x86_64", "ARM": "arm", "I386": "i386"}


def architectures(tool, path):
    """(slices, universal): {architecture: (offset, size)} of the slices of a
    universal file in order, or of the one architecture of a thin file."""
    found, current = {}, None
    for line in objdump(tool, path, "--universal-headers").splitlines():
        fields = line.split()
        if len(fields) == 2 and fields[0] == "architecture":
            current = fields[1]
            found[current] = [0, 0]
        elif current and len(fields) == 2 and fields[0] in ("offset", "size"):
            found[current][fields[0] == "size"] = int(fields[1])
    if found:
        return {arch: tuple(place) for arch, place in found.items()}, True
    for line in objdump(tool, path, "--private-header").splitlines():
        fields = line.split()
        if len(fields) >= 2 and fields[0].startswith("MH_"):
            arch = CPU_TYPES.get(fields[1], fields[1].lower())
            return {arch: (0, os.path.getsize(path))}, False
    raise ToolError(f"{path}: not a Mach-O file")


def load_commands(text):
    """The load commands of `--private-headers` output, as dicts of their fields."""
    commands, current = [], None
    for line in text.splitlines():
        fields = line.split(None, 1)
        if len(fields) == 2 and fields[0] == "cmd":
            current = {"cmd": fields[1].strip()}
            commands.append(current)
        elif current is not None and len(fields) == 2:
            current.setdefault(fields[0], fields[1].strip())
    return commands


def slice_facts(tool, path, arch):
    commands = load_commands(objdump(tool, path, f"--arch={arch}", "--private-headers"))
    builds = [c for c in commands if c["cmd"] == "LC_BUILD_VERSION"]
    old_style = [c for c in commands if c["cmd"] == "LC_VERSION_MIN_MACOSX"]
    platforms = [c.get("platform", "?") for c in builds] + ["macos"] * len(old_style)
    minos = [c.get("minos", "?") for c in builds] + [c.get("version", "?") for c in old_style]
    libraries = [re.sub(r"\s*\(offset \d+\)$", "", c.get("name", "?"))
                 for c in commands if c["cmd"] in LOAD_COMMANDS]
    signatures = [(int(c.get("dataoff", "0")), int(c.get("datasize", "0")))
                  for c in commands if c["cmd"] == "LC_CODE_SIGNATURE"]
    return {"platforms": platforms, "minos": minos, "libraries": libraries,
            "signatures": signatures, "commands": [c["cmd"] for c in commands]}


def imports(tool, path, arch):
    """{name: library} of the slice's bind, lazy bind and weak bind tables;
    the library is the short name objdump gives (libSystem), None for a weak
    bind, which names none."""
    found = {}
    for table in ("--bind", "--lazy-bind", "--weak-bind"):
        for line in objdump(tool, path, f"--arch={arch}", table).splitlines():
            fields = line.replace("(weak_import)", "").split()
            if len(fields) < 4 or not fields[0].startswith("__") or fields[0] == "segment":
                continue
            name = fields[-1]
            found.setdefault(name, None if table == "--weak-bind" else fields[-2])
    return found


# The code signature's blobs (big-endian, as the kernel reads them).
EMBEDDED_SIGNATURE = 0xFADE0CC0
CODE_DIRECTORY = 0xFADE0C02
CODE_DIRECTORY_SLOTS = {0} | set(range(0x1000, 0x1005))
HASHES = {1: ("sha1", 20), 2: ("sha256", 32), 3: ("sha256", 20), 4: ("sha384", 48)}


def signature_problem(path, place, signature):
    """None if every code directory of the signature at `signature`
    (offset in the slice, size) hashes each page of the slice at `place`
    (offset, size) up to the signature as the file holds it; else what differs."""
    offset, size = place
    dataoff, datasize = signature
    with open(path, "rb") as f:
        f.seek(offset)
        data = f.read(size)
    blob = data[dataoff:dataoff + datasize]
    if dataoff + datasize > len(data) or len(blob) < 12:
        return f"a signature at {dataoff} of {datasize} bytes, past the end of the slice"
    magic, _, count = struct.unpack_from(">III", blob)
    if magic != EMBEDDED_SIGNATURE:
        return f"no embedded signature at {dataoff} (magic {magic:#x})"
    directories = []
    for i in range(count):
        if 12 + 8 * i + 8 > len(blob):
            return "a signature index past its end"
        slot, at = struct.unpack_from(">II", blob, 12 + 8 * i)
        if slot in CODE_DIRECTORY_SLOTS:
            directories.append(at)
    if not directories:
        return "a signature without a code directory"
    for at in directories:
        if at + 44 > len(blob):
            return "a code directory past the signature's end"
        (magic, _, version, _, hash_offset, _, _, slots, limit, hash_size, hash_type, _,
         page_shift) = struct.unpack_from(">IIIIIIIIIBBBB", blob, at)
        if magic != CODE_DIRECTORY:
            return f"a code directory of magic {magic:#x}"
        if version >= 0x20300 and at + 64 <= len(blob):
            limit = struct.unpack_from(">Q", blob, at + 56)[0] or limit
        if hash_type not in HASHES or HASHES[hash_type][1] != hash_size:
            return f"a code directory hash of type {hash_type}, {hash_size} bytes"
        algorithm = HASHES[hash_type][0]
        page = 1 << page_shift if page_shift else limit
        if limit != dataoff or limit == 0:
            return f"code hashed up to {limit}, the signature at {dataoff}"
        if slots != (limit + page - 1) // page:
            return f"{slots} page hashes for {limit} bytes in pages of {page}"
        hashes = blob[at + hash_offset:at + hash_offset + slots * hash_size]
        if len(hashes) != slots * hash_size:
            return "page hashes past the signature's end"
        for i in range(slots):
            actual = hashlib.new(algorithm, data[i * page:min((i + 1) * page, limit)]).digest()
            if actual[:hash_size] != hashes[i * hash_size:(i + 1) * hash_size]:
                return (f"page {i} of {slots} (bytes {i * page} to {min((i + 1) * page, limit)})"
                        f" does not match its {algorithm} hash")
    return None


def symbols(tool, path, arch):
    """(undefined, defined) names of the slice's symbol table, debug entries left out."""
    undefined, defined = set(), set()
    for line in objdump(tool, path, f"--arch={arch}", "--syms").splitlines():
        match = re.match(r"^[0-9a-fA-F]+ (.{7}) (\S+)\s+(\S+)$", line)
        if not match or "d" in match.group(1):
            continue
        (undefined if match.group(2) == "*UND*" else defined).add(match.group(3))
    return undefined, defined


MACHO_MAGICS = (b"\xca\xfe\xba\xbe", b"\xcf\xfa\xed\xfe", b"\xce\xfa\xed\xfe")


def programs_in(folder, helper):
    """The Mach-O programs under `folder`, in order, but `helper`."""
    found = []
    for root, dirs, files in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if d != "CMakeFiles")
        for name in sorted(files):
            path = os.path.join(root, name)
            if not os.path.isfile(path) or os.path.islink(path) or not os.access(path, os.X_OK):
                continue
            if os.path.exists(helper) and os.path.samefile(path, helper):
                continue
            with open(path, "rb") as f:
                if f.read(4) in MACHO_MAGICS:
                    found.append(path)
    return found


class Report:
    def __init__(self):
        self.failures = 0

    def check(self, ok, what, found):
        print(f"{'ok  ' if ok else 'FAIL'} {what}" + ("" if ok else f": found {found}"))
        if not ok:
            self.failures += 1


def check_slices(report, tool, path, name):
    archs, universal = architectures(tool, path)
    report.check(universal and sorted(archs) == sorted(ARCHITECTURES),
                 f"{name}: exactly {' and '.join(ARCHITECTURES)}",
                 ", ".join(archs) if universal else f"a thin file for {next(iter(archs))}")
    facts = {}
    for arch in archs:
        if arch not in ARCHITECTURES:
            continue
        facts[arch] = slice_facts(tool, path, arch)
        facts[arch]["place"] = archs[arch]
        f = facts[arch]
        report.check(f["platforms"] == ["macos"], f"{name} [{arch}]: platform macos",
                     ", ".join(f["platforms"]) or "no LC_BUILD_VERSION")
        report.check(f["minos"] == [MINOS], f"{name} [{arch}]: minos {MINOS}",
                     ", ".join(f["minos"]) or "no minimum version")
    return facts


def check_helper(report, tool, path):
    facts = check_slices(report, tool, path, "helper")
    for arch, f in facts.items():
        report.check(SYSTEM_LIBRARY in f["libraries"] and
                     all(lib in ACCEPTED_LIBRARIES for lib in f["libraries"]),
                     f"helper [{arch}]: loads {SYSTEM_LIBRARY}, and besides it "
                     f"{' or '.join(ACCEPTED_LIBRARIES[1:])} at most",
                     ", ".join(f["libraries"]) or "no library")
        # dyld binds what LC_DYLD_INFO lists; chained fixups are read by no
        # objdump this runs with, so a slice with them cannot pass.
        tables = "LC_DYLD_INFO_ONLY" in f["commands"] or "LC_DYLD_INFO" in f["commands"]
        chained = "LC_DYLD_CHAINED_FIXUPS" in f["commands"]
        report.check(tables and not chained, f"helper [{arch}]: its imports in bind tables",
                     "LC_DYLD_CHAINED_FIXUPS" if chained else "no LC_DYLD_INFO")
        bound = imports(tool, path, arch) if tables else {}
        wrong = [name + (f" from {bound[name]}" if name in bound else " unbound")
                 for name in COMMONCRYPTO_IMPORTS if bound.get(name) != "libSystem"]
        report.check(not wrong, f"helper [{arch}]: binds {', '.join(COMMONCRYPTO_IMPORTS)} "
                     "to libSystem", ", ".join(wrong))
        undefined, defined = symbols(tool, path, arch)
        openssl = sorted(n for n in set(bound) | undefined | defined if OPENSSL_SYMBOL.match(n))
        openssl += [lib for lib in f["libraries"] if OPENSSL_LIBRARY.search(lib)]
        report.check(not openssl, f"helper [{arch}]: no OpenSSL name", ", ".join(openssl[:10]))
        if arch == "arm64" or f["signatures"]:
            problems = [signature_problem(path, f["place"], s) for s in f["signatures"]]
            problems = [p for p in problems if p]
            report.check(len(f["signatures"]) == 1 and not problems,
                         f"helper [{arch}]: carries a code signature that matches its pages",
                         "; ".join(problems) or
                         f"{len(f['signatures'])} LC_CODE_SIGNATURE commands")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--objdump", help="the llvm-objdump to use")
    parser.add_argument("--tests-in", metavar="DIR", action="append", default=[],
                        help="check every Mach-O program under DIR as a test binary")
    parser.add_argument("helper")
    parser.add_argument("tests", nargs="*", metavar="test_binary")
    args = parser.parse_args()
    report = Report()
    try:
        tool = find_objdump(args.objdump)
        for path in [args.helper, *args.tests, *args.tests_in]:
            if not os.path.exists(path):
                raise ToolError(f"{path}: no such file")
        for folder in args.tests_in:
            found = programs_in(folder, args.helper)
            if not found:
                raise ToolError(f"{folder}: no Mach-O program in it")
            args.tests += found
        check_helper(report, tool, args.helper)
        for path in args.tests:
            check_slices(report, tool, path, os.path.basename(path))
    except ToolError as error:
        print(f"check-macos-binaries: {error}", file=sys.stderr)
        return 2
    if report.failures:
        print(f"{report.failures} check(s) failed", file=sys.stderr)
        return 1
    print(f"all checks passed: the helper and {len(args.tests)} test binaries")
    return 0


if __name__ == "__main__":
    sys.exit(main())
