#!/usr/bin/env python3
"""Benchmarks: the whole-process comparisons in velto-updater/bench/*.py (each
prints its medians and ratios: remove_tree.py a 50,000-file bundle and a
20,000-deep chain of directories against rm -rf, verify_package.py the
package digest, whole_update.py a whole update against its parts) and the
Google Benchmark binary.
  scripts/bench.py            all of them
  scripts/bench.py NAME ...   only velto-updater/bench/NAME.py
"""
import glob
import os
import subprocess
import sys


def run(argv, **kwargs):
    status = subprocess.run(argv, **kwargs).returncode
    if status != 0:
        sys.exit(status)


def main():
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
    run(["cmake", "--preset", "release"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", "--preset", "release"], stdout=subprocess.DEVNULL)
    build = "build/release"

    if len(sys.argv) > 1:
        for name in sys.argv[1:]:
            run([sys.executable, f"velto-updater/bench/{name}.py", build])
        return 0
    for script in sorted(glob.glob("velto-updater/bench/*.py")):
        print("== " + os.path.basename(script)[:-len(".py")], flush=True)
        run([sys.executable, script, build])
    benchmarks = os.path.join(build, "velto-updater", "velto_benchmarks")
    if os.access(benchmarks, os.X_OK):
        print("== velto_benchmarks", flush=True)
        run([benchmarks])
    return 0


if __name__ == "__main__":
    sys.exit(main())
