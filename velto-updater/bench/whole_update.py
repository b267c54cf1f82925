#!/usr/bin/env python3
"""A whole update through the built helper (decode, digest, extract with the
stand-in ditto, check, make the new bundle durable, swap, make the swap
durable, remove the old bundle, write and sync the result file), side by
side with its parts run on their own: `sha256sum` of the package, the
stand-in `ditto -xk` into a fresh folder, `sync -f` of that folder (the
durable anchor: what making the extraction durable costs at the least), and
`rm -rf` of a copy of the old bundle. All of them alternate in one run, each
with a fresh copy of what it works on (copying, and writing out what the
copying left in the page cache, are not timed). Prints the medians and the
ratio of the helper's median to the sum of the parts' medians, with and
without `sync -f`: what the helper adds.

  whole_update.py [build dir] [baseline helper]
    (default build/release; VELTO_BENCH_RUNS=9, VELTO_BENCH_FILES=20000,
    VELTO_BENCH_MIB=0: the bundle's executable padded to this many MiB of
    data that does not compress)

Where the build holds the fault library (its tests built, on Linux), the
helper runs a second time with it preloaded and VELTO_FAULT_NO_SYNCFS=1, so
that it walks the staged bundle with fsync as it does on macOS: an upper
bound, since ext4 commits its journal on every fsync.

With a baseline helper (another build of the helper, an earlier commit say),
it runs in the same alternation and its ratio is printed too, so that the
two are compared on the same machine state.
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

HERE = os.path.dirname(os.path.abspath(__file__))
PLAN_FIXTURE = os.path.join(HERE, os.pardir, "tests", "fixtures", "install-plan.json")
TOOLS = os.path.abspath(os.path.join(HERE, os.pardir, "tests", "tools"))


def make_bundle(to, version, files, mib=0):
    """A bundle of `files` small files in folders of 100, and its executable,
    padded after its script with `mib` MiB of random bytes."""
    macos = os.path.join(to, "Contents", "MacOS")
    os.makedirs(macos)
    with open(os.path.join(macos, "velto"), "wb") as out:
        out.write(b"#!/bin/sh\necho velto %s\nexit 0\n" % version.encode())
        for _ in range(mib):
            out.write(os.urandom(1048576))
    os.chmod(os.path.join(macos, "velto"), 0o755)
    for d in range((files + 99) // 100):
        folder = os.path.join(to, "Contents", "Resources", "r%03d" % d)
        os.makedirs(folder)
        for f in range(min(100, files - d * 100)):
            with open(os.path.join(folder, "f%02d.dat" % f), "w") as out:
                out.write("%s %d %d\n" % (version, d, f) * 4)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    helper = os.path.abspath(os.path.join(build, "velto-updater", "velto-update-helper"))
    if not os.access(helper, os.X_OK):
        print(f"no helper at {helper}; build it first", file=sys.stderr)
        return 2
    baseline = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
    runs = int(os.environ.get("VELTO_BENCH_RUNS") or 9)
    files = int(os.environ.get("VELTO_BENCH_FILES") or 20000)
    mib = int(os.environ.get("VELTO_BENCH_MIB") or 0)
    fault_library = os.path.abspath(os.path.join(
        build, "velto-updater", "tests", "fault", "libvelto_fault_inject.so"))
    walk = os.path.exists(fault_library)
    work = tempfile.mkdtemp(prefix="velto-bench-")
    try:
        old = os.path.join(work, "old", "Velto.app")
        make_bundle(old, "1.4.0", files, mib)
        source = os.path.join(work, "new")
        make_bundle(os.path.join(source, "Velto.app"), "1.5.0", files, mib)
        package = os.path.join(work, "Velto-1.5.0.zip")
        subprocess.run(["zip", "-q", "-y", "-r", package, "Velto.app"], cwd=source, check=True)
        with open(package, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()

        apps = os.path.join(work, "Applications")
        root = os.path.join(apps, "Velto.app")
        result = os.path.join(work, "result.json")
        plan_path = os.path.join(work, "plan.json")
        with open(PLAN_FIXTURE, encoding="utf-8") as f:
            plan = json.load(f)
        plan.update(packagePath=package, packageSha256=digest, installRoot=root,
                    executablePath=os.path.join(root, "Contents/MacOS/velto"),
                    resultPath=result, parentPid=0, relaunch=False)
        with open(plan_path, "w") as out:
            json.dump(plan, out)
        env = dict(os.environ, PATH=TOOLS + ":" + os.environ.get("PATH", "/usr/bin:/bin"))
        env.pop("VELTO_TOOL_LOG", None)
        scratch = os.path.join(work, "scratch")
        new_marker = os.path.join(root, "Contents", "MacOS", "velto")

        def reset():
            shutil.rmtree(apps, ignore_errors=True)
            shutil.rmtree(scratch, ignore_errors=True)
            os.makedirs(apps)
            shutil.copytree(old, root, symlinks=True)
            os.sync()  # the copy is written out before the clock starts

        def timed(argv, **kwargs):
            start = time.perf_counter()
            r = subprocess.run(argv, capture_output=True, **kwargs)
            return time.perf_counter() - start, r

        walk_env = dict(env, LD_PRELOAD=fault_library, VELTO_FAULT_NO_SYNCFS="1")

        def update_with(binary, run_env=env):
            def run():
                reset()
                elapsed, r = timed([binary, "--plan", plan_path], env=run_env)
                with open(new_marker, "rb") as f:
                    installed = f.read(64)
                if r.returncode != 0 or r.stderr or b"1.5.0" not in installed:
                    sys.exit("unexpected helper run: %r %r" % (r.returncode, r.stderr))
                leftovers = [n for n in os.listdir(apps) if n != "Velto.app"]
                if leftovers:
                    sys.exit("the helper left %r" % leftovers)
                return elapsed
            return run

        def digest_part():
            elapsed, r = timed(["sha256sum", package])
            if r.returncode != 0 or not r.stdout.startswith(digest.encode()):
                sys.exit("sha256sum failed: %r" % r.stderr)
            return elapsed

        def extract_part():
            shutil.rmtree(scratch, ignore_errors=True)
            os.makedirs(scratch)
            os.sync()
            elapsed, r = timed([os.path.join(TOOLS, "ditto"), "-xk", package, scratch], env=env)
            if r.returncode != 0:
                sys.exit("ditto failed: %r" % r.stderr)
            # What the extraction left in the page cache, written out.
            synced, r = timed(["sync", "-f", scratch])
            if r.returncode != 0:
                sys.exit("sync -f failed: %r" % r.stderr)
            times["sync -f"].append(synced)
            return elapsed

        def remove_part():
            shutil.rmtree(scratch, ignore_errors=True)
            shutil.copytree(old, scratch, symlinks=True)
            os.sync()
            elapsed, r = timed(["rm", "-rf", scratch])
            if r.returncode != 0 or os.path.lexists(scratch):
                sys.exit("rm -rf failed")
            return elapsed

        commands = [("helper", update_with(helper))]
        if walk:
            commands.append(("helper walk", update_with(helper, walk_env)))
        if baseline:
            commands.append(("baseline", update_with(baseline)))
        commands += [("sha256sum", digest_part), ("ditto -xk", extract_part),
                     ("rm -rf", remove_part)]
        times = {name: [] for name, _ in commands}
        times["sync -f"] = []
        for name, run in commands:  # one warm-up run each
            run()
        times["sync -f"] = []
        for i in range(runs):
            # Alternating, and in turn reversed, so all see the same machine state.
            order = commands if i % 2 == 0 else list(reversed(commands))
            for name, run in order:
                times[name].append(run())
        medians = {name: statistics.median(values) for name, values in times.items()}
        parts = medians["sha256sum"] + medians["ditto -xk"] + medians["rm -rf"]
        durable = parts + medians["sync -f"]
        print("bundle of %d files, package %.1f MiB, %d runs each, alternating" %
              (files + 1, os.path.getsize(package) / 1048576, runs))
        for name in [name for name, _ in commands] + ["sync -f"]:
            print("  %-11s median %8.1f ms" % (name, medians[name] * 1000))
        print("  parts together    %8.1f ms" % (parts * 1000))
        print("  durable anchor    %8.1f ms (the parts and sync -f)" % (durable * 1000))
        print("  ratio helper / durable anchor: %.3f" % (medians["helper"] / durable))
        print("  ratio helper / parts without sync -f: %.3f" % (medians["helper"] / parts))
        if walk:
            print("  ratio helper walk / durable anchor: %.3f" %
                  (medians["helper walk"] / durable))
        if baseline:
            print("  ratio baseline / parts without sync -f: %.3f" %
                  (medians["baseline"] / parts))
    finally:
        subprocess.run(["rm", "-rf", work])
    return 0


if __name__ == "__main__":
    sys.exit(main())
