#!/usr/bin/env python3
"""Who may include whom in velto-updater/src, and who may include system headers.

The folders of velto-updater/src are rooms stacked in floors: a room includes
its own headers and those of the rooms below it, never one above, so there
are no circles. System calls live in sysops: any other room includes no
POSIX or C library header but the few allowances ROOMS names, each with its
reason. Headers of the C++ standard library (<string>, <cerrno>, ...) are
free to all; <csignal> counts as a system header, being the C signal API.

Tests (`*_test.cpp`) have their own row: they may include what their room
may include and the test support (`support/...`, in velto-updater/tests),
and any system header, GoogleTest's among them, since they set up real
files, processes and limits to test the real thing.

ARCHITECTURE.md at the root states the same table; this check renders ROOMS
as that table and fails if ARCHITECTURE.md does not hold it word for word.

Prints one line per finding, "file:line: the include: the rule", and exits 1
if there is any.

  check_layers.py [--root DIR]   (default: the repository this file is in)
"""
import argparse
import pathlib
import re
import sys

# Top floor first. `includes`: the rooms below that a room may include (its
# own room always). `system`: the system headers it may include, as patterns
# in which * stands for any name within one folder, each group with its reason.
ROOMS = {
    "entry": {
        "includes": ["installer", "reporting", "security", "plan", "sysops", "errors", "text"],
        "system": [(["csignal"], "the signal dispositions set once at start"),
                   (["unistd.h"], "`STDERR_FILENO`, where sysops writes the error line")],
    },
    "installer": {
        "includes": ["reporting", "security", "plan", "sysops", "errors", "text"],
        "system": [(["sys/types.h"], "`pid_t`, a type; it declares no call")],
    },
    "reporting": {
        "includes": ["plan", "sysops", "errors", "text"],
        "system": [(["fcntl.h"], "the `O_*` flags handed to sysops' open calls")],
    },
    "security": {
        "includes": ["sysops", "errors", "text"],
        "system": [(["fcntl.h"], "the `O_*` flags handed to sysops' open calls"),
                   (["openssl/*.h", "CommonCrypto/*.h"], "the digest backends")],
    },
    "plan": {
        "includes": ["sysops", "errors", "text"],
        "system": [],
    },
    "sysops": {
        "includes": ["errors", "text"],
        "system": [(["*.h", "sys/*.h", "csignal"], "the one home of system calls")],
    },
    "errors": {
        "includes": ["text"],
        "system": [],
    },
    "text": {
        "includes": [],
        "system": [],
    },
}
# The row of `*_test.cpp` files, in whichever room they sit.
TEST_INCLUDES = ["support"]
TEST_SYSTEM = [(["*.h", "sys/*.h", "csignal"], "the real files, processes and limits they set up"),
               (["gtest/*.h", "gmock/*.h"], "")]

SUFFIXES = {".cpp", ".hpp", ".h", ".c", ".inc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]*)[>"]')


def table_faults():
    """A table that lets a room include one above it (or itself) is wrong."""
    order = list(ROOMS)
    faults = []
    for room, rule in ROOMS.items():
        for other in rule["includes"]:
            if other not in ROOMS:
                faults.append(f"{pathlib.Path(__file__).name}: {room} may include {other}, "
                              f"which is no room of the table")
            elif order.index(other) <= order.index(room):
                faults.append(f"{pathlib.Path(__file__).name}: {room} may include {other}, "
                              f"which is not below it")
    return faults


def render_table():
    """ROOMS as the Markdown table of ARCHITECTURE.md."""
    lines = ["| Room | May include | System headers |", "|---|---|---|"]
    for room, rule in ROOMS.items():
        rooms = ", ".join(f"`{r}`" for r in rule["includes"]) or "none"
        lines.append(f"| `{room}` | {rooms} | {render_system(rule['system'])} |")
    lines.append("| tests (`*_test.cpp`) | what their room may include, and `support/` "
                 f"(velto-updater/tests/support) | {render_system(TEST_SYSTEM)} |")
    return "\n".join(lines)


def render_system(groups):
    return "; ".join(", ".join(f"`<{p}>`" for p in patterns) + (f": {why}" if why else "")
                     for patterns, why in groups) or "none"


def matches(pattern, header):
    regex = "".join("[^/]*" if c == "*" else re.escape(c) for c in pattern)
    return re.fullmatch(regex, header) is not None


def is_standard(header):
    """A header of the C++ standard library: no suffix, no folder; <csignal>
    aside, which is the C signal API under a C++ name."""
    return "/" not in header and "." not in header and header != "csignal"


def include_faults(root):
    src = root / "velto-updater" / "src"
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
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            found = INCLUDE.match(line)
            if not found:
                continue
            quote, name = found.groups()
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
            elif not is_standard(name) and not any(matches(p, name) for p in system):
                allowed = ", ".join(f"<{p}>" for p in system)
                faults.append(f"{where}: {who} may include no system header"
                              f"{' but ' + allowed if allowed else ''}; "
                              f"system calls belong in sysops")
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
