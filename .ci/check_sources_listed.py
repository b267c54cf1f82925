#!/usr/bin/env python3
"""Every C and C++ source under velto-updater/ is named in a CMakeLists.txt.

The sources are listed by name, not globbed: a file left out of its list is
never built, and a test file left out never runs. Each .c and .cpp file must
appear, by its path from the folder of some CMakeLists.txt above it, in that
CMakeLists.txt; fuzz/NAME.cpp by NAME in the list of fuzz targets.
"""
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

missing = []
for name in filter(None, tracked):
    path = root / name
    if path.parent == root / "velto-updater" / "fuzz":
        if path.stem not in fuzz_targets:
            missing.append(name)
        continue
    listed = False
    for folder, text in lists.items():
        if folder in path.parents:
            relative = path.relative_to(folder).as_posix()
            if re.search(r"(^|[\s(/])" + re.escape(relative) + r"($|[\s)])", text):
                listed = True
                break
    if not listed:
        missing.append(name)

for name in missing:
    print(f"{name}: not listed in any CMakeLists.txt", file=sys.stderr)
sys.exit(1 if missing else 0)
