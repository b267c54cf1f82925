#!/usr/bin/env python3
"""Who may include whom in velto-updater/src, and who may reach the system.

The folders of velto-updater/src are rooms stacked in floors: a room includes
its own headers and those of the rooms on the floors below it, never one on
its own floor or above, so there are no circles. System calls live in sysops:
any other room includes no POSIX or C library header but the few allowances
ROOMS names, each with its reason, and that counts for the system headers a
sysops header includes (itself or through another sysops header) as much as
for its own. Headers of the C++ standard library (<string>, <cerrno>, ...)
are free to all; <csignal> counts as a system header, being the C signal API.
The C library calls that reach the system (SYSTEM_CALLS: streams and files,
the process's end, the environment, signals) are made in sysops too, though
their headers (<cstdio>, <cstdlib>, <csignal>) are free: outside sysops a
room calls none but those ROOMS allows it; formatting and parsing (snprintf,
strtod, ...) are no such calls.

Tests (`*_test.cpp`) have their own row: they may include what their room
may include and the test support (`support/...`, in velto-updater/tests),
and any system header, GoogleTest's among them, since they set up real
files, processes and limits to test the real thing.

ARCHITECTURE.md at the root states the same table; this check renders ROOMS
as that table and fails if ARCHITECTURE.md does not hold it word for word.

Prints one line per finding, "file:line: the include or the call: the rule",
and exits 1 if there is any.

  check_layers.py [--root DIR]   (default: the repository this file is in)
"""
import argparse
import pathlib
import re
import sys

# The floors, top first: a room may include only rooms on the floors below
# its own, so rooms on one floor keep apart.
FLOORS = [["entry"], ["installer"], ["reporting", "security", "plan"], ["sysops"], ["errors"],
          ["text"]]
# Top floor first. `includes`: the rooms below that a room may include (its
# own room always). `system`: the system headers it may include, directly or
# through a sysops header, as patterns in which * stands for any name within
# one folder, each group with its reason. `calls`: the names of SYSTEM_CALLS
# it may use, each group with its reason.
ROOMS = {
    "entry": {
        "includes": ["installer", "reporting", "security", "plan", "sysops", "errors", "text"],
        "system": [(["csignal"], "the signal dispositions set once at start"),
                   (["unistd.h"], "`STDERR_FILENO`, where sysops writes the error line")],
        "calls": [(["signal"], "the signal dispositions set once at start")],
    },
    "installer": {
        "includes": ["reporting", "security", "plan", "sysops", "errors", "text"],
        "system": [(["sys/types.h"], "`pid_t`, a type; it declares no call"),
                   (["signal.h"], "`sigset_t` and the signal numbers, through "
                    "sysops/signals.hpp, whose calls are made in sysops")],
        "calls": [],
    },
    "reporting": {
        "includes": ["sysops", "errors", "text"],
        "system": [(["fcntl.h"], "the `O_*` flags handed to sysops' open calls")],
        "calls": [],
    },
    "security": {
        "includes": ["sysops", "errors", "text"],
        "system": [(["fcntl.h"], "the `O_*` flags handed to sysops' open calls"),
                   (["openssl/*.h", "CommonCrypto/*.h"], "the digest backends")],
        "calls": [],
    },
    "plan": {
        "includes": ["sysops", "errors", "text"],
        "system": [],
        "calls": [],
    },
    "sysops": {
        "includes": ["errors", "text"],
        "system": [(["*.h", "sys/*.h", "csignal"], "the one home of system calls")],
        "calls": [(["*"], "the one home of system calls")],
    },
    "errors": {
        "includes": ["text"],
        "system": [],
        "calls": [(["fputs", "stderr", "abort"], "the debug build's report of a wrong access "
                   "to a `Result` (errors/result.hpp), a fault of the helper's own and never an "
                   "outcome, before it aborts")],
    },
    "text": {
        "includes": [],
        "system": [],
        "calls": [],
    },
}
# The C library functions and streams that reach the system: files and
# standard streams (<cstdio>), the end of the process and its environment
# (<cstdlib>), signals (<csignal>). AMBIGUOUS ones are also common names of
# the helper's own (a `rename` hook, `remove` of <algorithm>): those count
# only when called as std::name or ::name.
SYSTEM_CALLS = ["fopen", "freopen", "fclose", "fflush", "fread", "fwrite", "fgetc", "getc",
                "fgets", "fputc", "putc", "fputs", "puts", "printf", "vprintf", "fprintf",
                "vfprintf", "scanf", "vscanf", "fscanf", "vfscanf", "getchar", "putchar",
                "perror", "fseek", "ftell", "rewind", "fgetpos", "fsetpos", "setbuf", "setvbuf",
                "ungetc", "tmpfile", "tmpnam", "remove", "rename", "stdin", "stdout", "stderr",
                "abort", "exit", "_Exit", "quick_exit", "atexit", "at_quick_exit", "getenv",
                "system", "signal", "raise"]
STREAMS = {"stdin", "stdout", "stderr"}
AMBIGUOUS = {"remove", "rename", "exit", "system", "signal", "raise", "getc", "putc"}
# The row of `*_test.cpp` files, in whichever room they sit.
TEST_INCLUDES = ["support"]
TEST_SYSTEM = [(["*.h", "sys/*.h", "csignal"], "the real files, processes and limits they set up"),
               (["gtest/*.h", "gmock/*.h"], "")]

SUFFIXES = {".cpp", ".hpp", ".h", ".c", ".inc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]*)[>"]')


def table_faults():
    """A table that lets a room include one on its own floor or above is wrong."""
    name = pathlib.Path(__file__).name
    floor = {room: level for level, rooms in enumerate(FLOORS) for room in rooms}
    faults = []
    if [room for rooms in FLOORS for room in rooms] != list(ROOMS):
        faults.append(f"{name}: FLOORS does not hold the rooms of ROOMS in their order")
    for room, rule in ROOMS.items():
        for other in rule["includes"]:
            if other not in ROOMS:
                faults.append(f"{name}: {room} may include {other}, which is no room of the table")
            elif other not in floor or room not in floor:
                continue
            elif floor[other] == floor[room] and other != room:
                faults.append(f"{name}: {room} may include {other}, which is on its own floor")
            elif floor[other] <= floor[room]:
                faults.append(f"{name}: {room} may include {other}, which is not below it")
    return faults


def render_table():
    """ROOMS as the Markdown table of ARCHITECTURE.md."""
    lines = ["| Room | May include | System headers | C library calls |", "|---|---|---|---|"]
    for room, rule in ROOMS.items():
        rooms = ", ".join(f"`{r}`" for r in rule["includes"]) or "none"
        lines.append(f"| `{room}` | {rooms} | {render_system(rule['system'])} | "
                     f"{render_calls(rule['calls'])} |")
    lines.append("| tests (`*_test.cpp`) | what their room may include, and `support/` "
                 f"(velto-updater/tests/support) | {render_system(TEST_SYSTEM)} | any |")
    return "\n".join(lines)


def render_system(groups):
    return "; ".join(", ".join(f"`<{p}>`" for p in patterns) + (f": {why}" if why else "")
                     for patterns, why in groups) or "none"


def render_calls(groups):
    return "; ".join(", ".join("any" if n == "*" else f"`{n}`" for n in names) +
                     (f": {why}" if why else "") for names, why in groups) or "none"


def matches(pattern, header):
    regex = "".join("[^/]*" if c == "*" else re.escape(c) for c in pattern)
    return re.fullmatch(regex, header) is not None


def is_standard(header):
    """A header of the C++ standard library: no suffix, no folder; <csignal>
    aside, which is the C signal API under a C++ name."""
    return "/" not in header and "." not in header and header != "csignal"


def code_lines(text):
    """The lines of C or C++ `text` with comments, string and character
    literals blanked (newlines kept), so that no name in them is taken for a
    call. Raw strings are not used in the sources and are not told apart."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:end]))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + (c if j < n and text[j] == c else ""))
            i = j + 1 if j < n and text[j] == c else j
        else:
            out.append(c)
            i += 1
    return "".join(out).split("\n")


def direct_includes(path):
    """(line, quote, name) of each #include of `path`."""
    found = []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        match = INCLUDE.match(line)
        if match:
            found.append((number, *match.groups()))
    return found


def handed_on(src):
    """For each sysops header, by its include name ("sysops/x.hpp"), the system
    headers it includes itself or through other sysops headers, each with the
    place of its #include: {"signal.h": "sysops/signals.hpp:6", ...}."""
    direct = {}
    for path in sorted((src / "sysops").glob("*")):
        if path.suffix in {".hpp", ".h", ".inc"} and path.is_file():
            direct[f"sysops/{path.name}"] = direct_includes(path)
    closed = {}

    def close(header, seen):
        if header in closed:
            return closed[header]
        result = {}
        for number, quote, name in direct.get(header, []):
            if quote == "<" and not is_standard(name):
                result.setdefault(name, f"{header}:{number}")
            elif quote == '"' and name in direct and name not in seen:
                for inner, where in close(name, seen | {name}).items():
                    result.setdefault(inner, where)
        closed[header] = result
        return result

    for header in direct:
        close(header, {header})
    return closed


def system_rule(who, system):
    allowed = ", ".join(f"<{p}>" for p in system)
    return (f"{who} may include no system header{' but ' + allowed if allowed else ''}; "
            f"system calls belong in sysops")


def include_faults(root):
    src = root / "velto-updater" / "src"
    hands_on = handed_on(src)
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in SUFFIXES or not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        parts = path.relative_to(src).parts
        room = parts[0] if len(parts) > 1 else None
        if room not in ROOMS:
            faults.append(f"{rel}: {room or 'velto-updater/src'} is no room of the table "
                          f"in .ci/check_layers.py")
            continue
        test = path.name.endswith("_test.cpp")
        rooms = {room, *ROOMS[room]["includes"], *(TEST_INCLUDES if test else [])}
        system = [p for ps, _ in (TEST_SYSTEM if test else ROOMS[room]["system"]) for p in ps]
        who = f"a test in {room}" if test else room
        for number, quote, name in direct_includes(path):
            spelled = f'#include "{name}"' if quote == '"' else f"#include <{name}>"
            where = f"{rel}:{number}: {spelled}"
            if quote == '"':
                target = name.split("/")[0] if "/" in name else None
                if target is None:
                    faults.append(f"{where}: an include names its room's folder "
                                  f'("{room}/{name}")')
                elif target not in rooms:
                    allowed = ", ".join(r for r in ROOMS if r in rooms and r != room)
                    if test:
                        allowed = ", ".join(filter(None, [allowed, *TEST_INCLUDES]))
                    faults.append(f"{where}: {who} may not include {target} "
                                  f"({who} may include {allowed or 'only its own room'})")
                elif target == "sysops" and room != "sysops":
                    for header, origin in sorted(hands_on.get(name, {}).items()):
                        if not any(matches(p, header) for p in system):
                            faults.append(f"{where}: hands on <{header}> ({origin}): "
                                          f"{system_rule(who, system)}")
            elif not is_standard(name) and not any(matches(p, name) for p in system):
                faults.append(f"{where}: {system_rule(who, system)}")
        faults += call_faults(path, rel, room, test, who)
    return faults


CALL = re.compile(r"\b(" + "|".join(map(re.escape, SYSTEM_CALLS)) + r")\b")


def call_faults(path, rel, room, test, who):
    """The SYSTEM_CALLS that `path` uses and its room does not allow."""
    if test:
        return []
    allowed = [n for names, _ in ROOMS[room]["calls"] for n in names]
    if "*" in allowed:
        return []
    faults = []
    for number, line in enumerate(code_lines(path.read_text(encoding="utf-8")), 1):
        for found in CALL.finditer(line):
            name = found.group(1)
            before = line[:found.start()].rstrip()
            if before.endswith(".") or before.endswith("->"):
                continue  # a member of the helper's own
            qualifier = ""
            if before.endswith("::"):
                scope = re.search(r"(\w*)::$", before).group(1)
                if scope not in ("", "std"):
                    continue  # a name in a namespace of the helper's own
                qualifier = f"{scope}::"
            if name not in STREAMS and not re.match(r"\s*\(", line[found.end():]):
                continue  # not called
            if not qualifier and name in AMBIGUOUS:
                continue
            if name in allowed:
                continue
            but = f" but {', '.join(allowed)}" if allowed else ""
            faults.append(f"{rel}:{number}: {qualifier}{name}: {who} may use no C library call "
                          f"that reaches the system{but}; system calls belong in sysops")
    return faults


def architecture_faults(root):
    doc = root / "ARCHITECTURE.md"
    if not doc.is_file():
        return ["ARCHITECTURE.md: missing; it states the table of .ci/check_layers.py"]
    if render_table() not in doc.read_text(encoding="utf-8"):
        return ["ARCHITECTURE.md: its table of rooms is not the one in .ci/check_layers.py, "
                "which reads:\n" + render_table()]
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parent.parent)
    parser.add_argument("--print-table", action="store_true",
                        help="print the table as ARCHITECTURE.md states it, and exit")
    args = parser.parse_args()
    if args.print_table:
        print(render_table())
        return 0
    faults = table_faults() + include_faults(args.root) + architecture_faults(args.root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} layer finding(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
