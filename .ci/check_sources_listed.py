#!/usr/bin/env python3
"""Every C and C++ source under velto-updater/ is named in a CMakeLists.txt.

The sources are listed by name, not globbed: a file left out of its list is
never built, and a test file left out never runs. Each .c and .cpp file must
appear in some CMakeLists.txt under velto-updater/ by its path from that
file's folder (`../src/x_test.cpp` from velto-updater/tests, for example);
a path spelled with a variable does not count. fuzz/NAME.cpp is named by NAME
in the list of fuzz targets.
"""
import os
import pathlib
import re
import subprocess
import sys

root = pathlib.Path(__file__).resolve().parent.parent
tracked = subprocess.run(
    ["git", "ls-files", "-z", "--", "velto-updater/*.c", "velto-updater/*.cpp"],
    cwd=root, check=True, capture_output=True, text=True).stdout.split("\0")

lists = {p.parent: p.read_text() for p in (root / "velto-updater").rglob("CMakeLists.txt")}
fuzz_match = re.search(r"set\(velto_fuzz_targets([^)]*)\)", lists[root / "velto-updater"])
fuzz_targets = set(fuzz_match.group(1).split()) if fuzz_match else set()

# Every path a list names, made absolute from the folder of its CMakeLists.txt.
SOURCE = re.compile(r"(?<![\w./${}-])([\w./-]+\.(?:c|cpp))(?![\w.])")
listed = set()
for folder, text in lists.items():
    text = re.sub(r"#.*", "", text)
    for name in SOURCE.findall(text):
        listed.add(pathlib.Path(os.path.normpath(folder / name)))

missing = []
for name in filter(None, tracked):
    path = root / name
    if path.parent == root / "velto-updater" / "fuzz":
        if path.stem not in fuzz_targets:
            missing.append(name)
    elif path not in listed:
        missing.append(name)

for name in missing:
    print(f"{name}: not listed in any CMakeLists.txt", file=sys.stderr)
sys.exit(1 if missing else 0)
