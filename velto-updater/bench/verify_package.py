#!/usr/bin/env python3
"""Verifying a large package through the built helper, side by side with
`openssl dgst -sha256` and `sha256sum` on the same file.

  velto-updater/bench/verify_package.py [build-dir]   (default: build/release)

The plan is of kind windows_inno with the right digest and parentPid 0, so
the helper decodes, validates and verifies the whole package, then stops
with the refusal of that kind. The three commands run alternately, after one
warm-up run each (the file is then in the page cache for all of them).
Prints the median wall time of each, the ratios helper/openssl and
helper/sha256sum of those medians, and the peak resident set of each command.
Each run goes through GNU time (/usr/bin/time -f %M) for its peak resident
set when that is present. Without it the figure comes from wait4's rusage of
the child, which on Linux also counts the resident set of this python3
before exec: an upper bound only, and marked so.

Environment: VELTO_BENCH_RUNS (default 5), VELTO_BENCH_SIZE_MIB (default 1024).
"""
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PLAN_FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests",
                            "fixtures", "install-plan.json")


def measure(helper, work, runs, size_mib):
    package = os.path.join(work, "package.bin")
    plan_path = os.path.join(work, "plan.json")
    result_path = os.path.join(work, "result.json")

    # Random content, one MiB at a time; the digest is taken on the way.
    digest = hashlib.sha256()
    with open(package, "wb") as f:
        for _ in range(size_mib):
            block = os.urandom(1 << 20)
            digest.update(block)
            f.write(block)
    expected = digest.hexdigest()

    with open(PLAN_FIXTURE, encoding="utf-8") as f:
        plan = json.load(f)
    plan.update(assetKind="windows_inno", packagePath=package, packageSha256=expected,
                installRoot=os.path.join(work, "Velto.app"),
                executablePath=os.path.join(work, "Velto.app/Contents/MacOS/velto"),
                resultPath=result_path)
    with open(plan_path, "w") as f:
        json.dump(plan, f)

    refusal = b"update installation failed: Windows Inno installation is only supported on Windows\n"

    def check_helper(code, out, err):
        return code == 1 and out == b"" and err == refusal

    def check_openssl(code, out, err):
        return code == 0 and out.rstrip(b"\n").endswith(b"= " + expected.encode())

    def check_sha256sum(code, out, err):
        return code == 0 and out.split(b" ")[0] == expected.encode()

    commands = [
        ("helper", [helper, "--plan", plan_path], check_helper),
        ("openssl", ["openssl", "dgst", "-sha256", package], check_openssl),
        ("sha256sum", ["sha256sum", package], check_sha256sum),
    ]

    # GNU time reports the peak resident set in KiB; ru_maxrss is in KiB on Linux
    # and in bytes on macOS.
    rss_file = os.path.join(work, "rss")
    gnu_time = None
    if os.access("/usr/bin/time", os.X_OK):
        probe = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file, "true"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode == 0:
            gnu_time = ["/usr/bin/time", "-f", "%M", "-o", rss_file]
    rss_unit = 1 if sys.platform == "darwin" else 1024

    def run_once(name, argv, check):
        start = time.perf_counter()
        child = subprocess.Popen((gnu_time or []) + argv, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = child.stdout.read(), child.stderr.read()
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        child.stdout.close()
        child.stderr.close()
        if not check(child.returncode, out, err):
            sys.exit(f"verify_package: {name} gave an unexpected result: exit {child.returncode}, "
                     f"stdout {out!r}, stderr {err!r}")
        if gnu_time:
            with open(rss_file) as f:
                return seconds, int(f.read().split()[-1]) * 1024
        return seconds, usage.ru_maxrss * rss_unit

    for name, argv, check in commands:
        run_once(name, argv, check)

    times = {name: [] for name, _, _ in commands}
    peaks = {name: 0 for name, _, _ in commands}
    for _ in range(runs):
        for name, argv, check in commands:
            seconds, rss = run_once(name, argv, check)
            times[name].append(seconds)
            peaks[name] = max(peaks[name], rss)

    medians = {name: statistics.median(values) for name, values in times.items()}
    print(f"package: {size_mib} MiB, {runs} runs each, alternating, after one warm-up run each")
    print("peak RSS from " + ("GNU time" if gnu_time else
                              "wait4 (upper bound: includes the launching python3)"))
    for name, _, _ in commands:
        print(f"  {name:10} median {medians[name]:7.3f} s   "
              f"({size_mib / medians[name]:7.1f} MiB/s)   peak RSS {peaks[name] / 1048576:6.2f} MiB")
    ratio_openssl = medians["helper"] / medians["openssl"]
    ratio_sha256sum = medians["helper"] / medians["sha256sum"]
    print(f"  helper/openssl    {ratio_openssl:.3f}   (target <= 1.05: "
          f"{'met' if ratio_openssl <= 1.05 else 'missed'})")
    print(f"  helper/sha256sum  {ratio_sha256sum:.3f}")
    print(f"  helper peak RSS   {peaks['helper'] / 1048576:.2f} MiB   (target < 8 MiB: "
          f"{'met' if peaks['helper'] < 8 * 1048576 else 'missed'})")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    runs = int(os.environ.get("VELTO_BENCH_RUNS") or 5)
    size_mib = int(os.environ.get("VELTO_BENCH_SIZE_MIB") or 1024)
    helper = os.path.join(build, "velto-updater", "velto-update-helper")
    if not os.access(helper, os.X_OK):
        print(f"verify_package: no helper at {helper} (build it first, e.g. cmake --build "
              "--preset release)", file=sys.stderr)
        return 2
    for tool in ("openssl", "sha256sum"):
        if shutil.which(tool) is None:
            print(f"verify_package: {tool} is needed", file=sys.stderr)
            return 2
    work = tempfile.mkdtemp(prefix="velto-bench-", dir=os.environ.get("TMPDIR") or "/tmp")
    try:
        measure(helper, work, runs, size_mib)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
