#!/usr/bin/env python3
"""Checks what a macOS build of the helper produced, from its Mach-O headers.

    check-macos-binaries.py [--objdump TOOL] [--tests-in DIR] HELPER [TEST_BINARY ...]

HELPER must be one universal file holding exactly arm64 and x86_64; each
slice must be for macOS with minos 11.0, load /usr/lib/libSystem.B.dylib and
no library outside the system (/usr/lib, /System/Library), import
CC_SHA256_Init, CC_SHA256_Update and CC_SHA256_Final and carry no OpenSSL
name; its arm64 slice must carry a code signature. Each TEST_BINARY must hold
exactly arm64 and x86_64, each slice for macOS with minos 11.0. --tests-in
adds every Mach-O program under DIR (CMake's CMakeFiles folders and HELPER
itself left out) to the test binaries, as a build with both architectures in
one tree leaves them.

Everything is read with llvm-objdump (TOOL, else $OBJDUMP, else the first of
llvm-objdump-14, llvm-objdump, objdump on PATH; on macOS, Xcode's objdump is
llvm-objdump), so the cross build on Linux and the job that builds with
Apple's toolchain run the same checks. Prints one line per check; exits 1 if
any fails, naming what it found, and 2 if the tool is missing or cannot read
a file.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

ARCHITECTURES = ["arm64", "x86_64"]
MINOS = "11.0"
SYSTEM_LIBRARY = "/usr/lib/libSystem.B.dylib"
SYSTEM_PREFIXES = ("/usr/lib/", "/System/Library/")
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
    """(architectures, universal): the slices of a universal file in order, or
    the one architecture of a thin file."""
    found = []
    for line in objdump(tool, path, "--universal-headers").splitlines():
        match = re.match(r"^architecture\s+(\S+)", line.strip())
        if match:
            found.append(match.group(1))
    if found:
        return found, True
    for line in objdump(tool, path, "--private-header").splitlines():
        fields = line.split()
        if len(fields) >= 2 and fields[0].startswith("MH_"):
            return [CPU_TYPES.get(fields[1], fields[1].lower())], False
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
    signed = any(c["cmd"] == "LC_CODE_SIGNATURE" for c in commands)
    return {"platforms": platforms, "minos": minos, "libraries": libraries, "signed": signed}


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
                 ", ".join(archs) if universal else f"a thin file for {archs[0]}")
    facts = {}
    for arch in archs:
        if arch not in ARCHITECTURES:
            continue
        facts[arch] = slice_facts(tool, path, arch)
        f = facts[arch]
        report.check(f["platforms"] == ["macos"], f"{name} [{arch}]: platform macos",
                     ", ".join(f["platforms"]) or "no LC_BUILD_VERSION")
        report.check(f["minos"] == [MINOS], f"{name} [{arch}]: minos {MINOS}",
                     ", ".join(f["minos"]) or "no minimum version")
    return facts


def check_helper(report, tool, path):
    facts = check_slices(report, tool, path, "helper")
    for arch, f in facts.items():
        outside = [lib for lib in f["libraries"] if not lib.startswith(SYSTEM_PREFIXES)]
        report.check(SYSTEM_LIBRARY in f["libraries"] and not outside,
                     f"helper [{arch}]: links {SYSTEM_LIBRARY}, nothing outside the system",
                     ", ".join(f["libraries"]) or "no library")
        undefined, defined = symbols(tool, path, arch)
        missing = [name for name in COMMONCRYPTO_IMPORTS if name not in undefined]
        report.check(not missing, f"helper [{arch}]: imports {', '.join(COMMONCRYPTO_IMPORTS)}",
                     "no " + ", ".join(missing))
        openssl = sorted(n for n in undefined | defined if OPENSSL_SYMBOL.match(n))
        openssl += [lib for lib in f["libraries"] if OPENSSL_LIBRARY.search(lib)]
        report.check(not openssl, f"helper [{arch}]: no OpenSSL name", ", ".join(openssl[:10]))
    if "arm64" in facts:
        report.check(facts["arm64"]["signed"], "helper [arm64]: carries a code signature",
                     "no LC_CODE_SIGNATURE")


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
