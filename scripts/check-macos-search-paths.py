#!/usr/bin/env python3
"""Checks, before a macOS cross build runs, that it searches nothing of the build machine.

    check-macos-search-paths.py BUILD_DIR TOOLCHAIN SOURCE_DIR

BUILD_DIR is a configured CMake tree (Ninja) whose compiler is TOOLCHAIN/zig.
Reads every command the build would run (`ninja -t commands`) and the
compilers' implicit search folders that CMake found, and fails, listing each,
unless every folder or file they name lies in TOOLCHAIN, SOURCE_DIR or
BUILD_DIR: the include folders (-I, -isystem, -idirafter, -iquote, -include,
-imacros and the like), the framework folders (-F, -iframework), the roots
(--sysroot, -isysroot), the program folders (-B), the library folders and
run paths of the link (-L, and -L, -F, -syslibroot, -rpath passed through
-Wl, or -Xlinker), and every file given as input (sources, objects,
libraries). The one exception: the programs of the tests (objects under
BUILD_DIR/velto-updater/tests and BUILD_DIR/googletest) may include and
compile GoogleTest's sources in /usr/src/googletest. Folders are compared
after following symbolic links. Exits 1 on a finding, 2 if the tree cannot
be read.
"""
import glob
import os
import re
import shlex
import subprocess
import sys

GOOGLETEST = "/usr/src/googletest"
TEST_OUTPUTS = ("velto-updater/tests/", "googletest/")
# Driver options whose value is a folder or file that the compiler or the
# linker searches or reads, longest first so that a prefix never shadows
# another (-isystem-after before -isystem, -iframeworkwithsysroot before
# -iframework).
PATH_OPTIONS = sorted([
    "-I", "-isystem", "-isystem-after", "-cxx-isystem", "-idirafter", "-iquote",
    "-include", "-imacros", "-iprefix", "-iwithprefix", "-iwithprefixbefore", "-iwithsysroot",
    "-F", "-iframework", "-iframeworkwithsysroot", "--sysroot", "-isysroot", "-B", "-L",
    "--include-directory", "--library-directory", "-resource-dir",
], key=len, reverse=True)
# What the exception lets the test programs name in /usr/src/googletest.
INCLUDE_OPTIONS = {"-I", "-isystem", "-idirafter", "-iquote", "--include-directory"}
# Linker options (after -Wl, or -Xlinker) whose value is a folder.
LINKER_PATH_OPTIONS = sorted(["-L", "-F", "-syslibroot", "-rpath"], key=len, reverse=True)
# Driver options whose separate value is no path.
VALUE_OPTIONS = {"-o", "-MT", "-MF", "-MQ", "-target", "-x", "-arch", "-framework", "-Xclang"}


class Finding:
    def __init__(self):
        self.found = {}

    def add(self, option, path, where):
        self.found.setdefault((option, path), []).append(where)


def inside(path, roots):
    real = os.path.realpath(path)
    return any(real == root or real.startswith(root + os.sep) for root in roots)


def split_option(token, options):
    """(option, joined value or None) if token is one of options, else None."""
    for option in options:
        if token == option:
            return option, None
        if token.startswith(option + "="):
            return option, token[len(option) + 1:]
        if token.startswith(option) and not option.startswith("--"):
            return option, token[len(option):]
    return None


def linker_paths(tokens):
    """(option, path) of every folder or file among linker arguments."""
    found, pending = [], None
    for token in tokens:
        if pending:
            found.append((pending, token))
            pending = None
            continue
        split = split_option(token, LINKER_PATH_OPTIONS)
        if split:
            option, value = split
            if value:
                found.append(("-Wl," + option, value))
            else:
                pending = "-Wl," + option
        elif not token.startswith("-"):
            found.append(("-Wl,", token))
    return found


def compiler_paths(args):
    """(option, path) of every folder or file that a compiler command names."""
    found, i = [], 0
    while i < len(args):
        token = args[i]
        i += 1
        if token.startswith("-Wl,"):
            found += linker_paths(token[4:].split(","))
            continue
        if token == "-Xlinker":
            # -Xlinker -L -Xlinker /usr/lib: one linker option in two.
            linker, i = [], i - 1
            while i + 1 < len(args) and args[i] == "-Xlinker":
                linker.append(args[i + 1])
                i += 2
            found += linker_paths(linker)
            continue
        if token in VALUE_OPTIONS:
            i += 1
            continue
        if token.startswith("@"):
            found.append(("@", token[1:]))
            continue
        split = split_option(token, PATH_OPTIONS)
        if split:
            option, value = split
            if value is None:
                if i >= len(args):
                    break
                value = args[i]
                i += 1
            found.append((option, value))
        elif not token.startswith("-"):
            found.append(("", token))
    return found


def output_of(args):
    for i, token in enumerate(args[:-1]):
        if token == "-o":
            return args[i + 1]
    return "?"


def check_commands(build_dir, zig, roots, finding):
    run = subprocess.run(["ninja", "-C", build_dir, "-t", "commands"], capture_output=True,
                         text=True, check=False)
    if run.returncode != 0:
        raise OSError(f"ninja -t commands in {build_dir} failed: {run.stderr.strip()}")
    compilers = 0
    for line in run.stdout.splitlines():
        command = []
        for token in shlex.split(line) + ["&&"]:
            if token not in ("&&", "||", ";"):
                command.append(token)
                continue
            if len(command) > 1 and os.path.realpath(command[0]) == zig:
                compilers += 1
                check_compiler(command[1:], build_dir, roots, finding)
            command = []
    if compilers == 0:
        raise OSError(f"{build_dir}: no command runs {zig}")


def check_compiler(args, build_dir, roots, finding):
    output = output_of(args)
    tests = output.startswith(TEST_OUTPUTS)
    for option, value in compiler_paths(args):
        if option == "@":
            finding.add("@", value, output + " (a response file, unread before the build)")
            continue
        path = os.path.join(build_dir, value)
        if inside(path, roots):
            continue
        if tests and option in INCLUDE_OPTIONS | {""} and inside(path, [GOOGLETEST]):
            continue
        finding.add(option, value, output)


def check_implicit(build_dir, toolchain, finding):
    pattern = re.compile(
        r'^set\(CMAKE_\w+_IMPLICIT_(INCLUDE|LINK|LINK_FRAMEWORK)_DIRECTORIES "(.*)"\)$')
    files = glob.glob(os.path.join(build_dir, "CMakeFiles", "[0-9]*", "CMake*Compiler.cmake"))
    if not files:
        raise OSError(f"{build_dir}: no CMakeFiles/<version>/CMake*Compiler.cmake")
    for name in sorted(files):
        with open(name, encoding="utf-8") as f:
            for line in f:
                match = pattern.match(line.strip())
                for folder in (match.group(2).split(";") if match else []):
                    if folder and not inside(folder, [toolchain]):
                        finding.add("implicit " + match.group(1).lower(), folder,
                                    os.path.relpath(name, build_dir))


def main():
    if len(sys.argv) != 4:
        print(__doc__.split("\n\n")[1].strip(), file=sys.stderr)
        return 2
    build_dir, toolchain, source_dir = (os.path.realpath(p) for p in sys.argv[1:])
    zig = os.path.realpath(os.path.join(toolchain, "zig"))
    finding = Finding()
    try:
        check_implicit(build_dir, toolchain, finding)
        check_commands(build_dir, zig, [toolchain, source_dir, build_dir], finding)
    except OSError as error:
        print(f"check-macos-search-paths: {error}", file=sys.stderr)
        return 2
    if not finding.found:
        return 0
    print(f"the build in {build_dir} searches outside {toolchain}, {source_dir} and itself:",
          file=sys.stderr)
    for (option, value), where in sorted(finding.found.items()):
        more = f" and {len(where) - 1} more" if len(where) > 1 else ""
        shown = {"": "input ", "-Wl,": "-Wl,"}.get(option, option + " ") + value
        print(f"  {shown} ({where[0]}{more})", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
