#!/usr/bin/env python3
"""Removing stale trees: the helper (which clears a stale staged bundle before
extracting) side by side with `rm -rf` on the same tree, a fresh copy for
each run, the two alternating. Two trees: a 50,000-file bundle, and a chain
of 20,000 nested directories (the removal must stay linear in the depth).
Prints the medians and the ratio helper / rm -rf for each; the target is at
most 1.2 for both.
  remove_tree.py [build dir]   (default build/release; VELTO_BENCH_RUNS=9,
  VELTO_BENCH_TREES="bundle chain", VELTO_BENCH_CHAIN_DEPTH=20000)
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


def make_chain(to, depth):
    # Built through descriptors: the whole path is far longer than PATH_MAX.
    os.mkdir(to)
    fd = os.open(to, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(depth):
            os.mkdir("d", dir_fd=fd)
            deeper = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = deeper
        os.close(os.open("leaf", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
    finally:
        os.close(fd)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    helper = os.path.join(build, "velto-updater", "velto-update-helper")
    if not os.access(helper, os.X_OK):
        print(f"no helper at {helper}; build it first", file=sys.stderr)
        return 2
    helper = os.path.abspath(helper)
    runs = int(os.environ.get("VELTO_BENCH_RUNS") or 9)
    trees = (os.environ.get("VELTO_BENCH_TREES") or "bundle chain").split()
    chain_depth = int(os.environ.get("VELTO_BENCH_CHAIN_DEPTH") or 20000)
    work = tempfile.mkdtemp(prefix="velto-bench-")
    try:
        # The template: a bundle of 500 folders of 100 small files, plus links.
        template = os.path.join(work, "template", "Velto.app")
        for d in range(500):
            folder = os.path.join(template, "Contents", "Resources", "r%03d" % d)
            os.makedirs(folder)
            for f in range(100):
                with open(os.path.join(folder, "f%02d.dat" % f), "wb") as out:
                    out.write(b"x" * 64)
            os.symlink("f00.dat", os.path.join(folder, "link"))
        entries = [os.path.join(d, f) for d, _, fs in os.walk(template) for f in fs]
        links = sum(1 for e in entries if os.path.islink(e))
        files = len(entries) - links

        apps = os.path.join(work, "Applications")
        os.makedirs(os.path.join(apps, "Velto.app"))
        package = os.path.join(work, "package.zip")
        with open(package, "wb") as out:
            out.write(b"PK\x05\x06" + b"\0" * 18)  # an empty zip; never extracted
        with open(package, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        plan_path = os.path.join(work, "plan.json")
        with open(PLAN_FIXTURE, encoding="utf-8") as f:
            plan = json.load(f)
        plan.update(packagePath=package, packageSha256=digest,
                    installRoot=os.path.join(apps, "Velto.app"),
                    executablePath=os.path.join(apps, "Velto.app/Contents/MacOS/velto"),
                    resultPath=os.path.join(work, "result.json"))
        with open(plan_path, "w") as out:
            json.dump(plan, out)
        # No ditto on PATH: the run stops right after clearing the working paths.
        env = dict(os.environ, PATH=os.path.join(work, "no-tools"))
        stale = os.path.join(apps, "Velto.app.update-tmp")
        victim = os.path.join(work, "victim")

        def compare(fresh_copy, label):
            def time_helper():
                fresh_copy(stale)
                start = time.perf_counter()
                r = subprocess.run([helper, "--plan", plan_path], env=env, capture_output=True)
                elapsed = time.perf_counter() - start
                if (r.returncode != 1 or b"failed to run ditto" not in r.stderr
                        or os.path.lexists(stale)):
                    sys.exit("unexpected helper run: %r %r" % (r.returncode, r.stderr))
                return elapsed

            def time_rm():
                fresh_copy(victim)
                start = time.perf_counter()
                subprocess.run(["rm", "-rf", victim], check=True)
                elapsed = time.perf_counter() - start
                if os.path.lexists(victim):
                    sys.exit("rm -rf left the tree")
                return elapsed

            helper_times, rm_times = [], []
            for i in range(runs):  # alternating, so both see the same machine state
                if i % 2 == 0:
                    helper_times.append(time_helper())
                    rm_times.append(time_rm())
                else:
                    rm_times.append(time_rm())
                    helper_times.append(time_helper())
            h, r = statistics.median(helper_times), statistics.median(rm_times)
            print("%s, %d runs each (fresh copy per run)" % (label, runs))
            print("  helper (whole run, clears the tree): median %.1f ms" % (h * 1000))
            print("  rm -rf:                              median %.1f ms" % (r * 1000))
            print("  ratio helper / rm -rf: %.2f (target <= 1.20)" % (h / r))

        if "bundle" in trees:
            compare(lambda to: shutil.copytree(template, to, symlinks=True),
                    "stale bundle tree: %d files, %d links" % (files, links))
        if "chain" in trees:
            compare(lambda to: make_chain(to, chain_depth),
                    "stale chain of %d nested directories" % chain_depth)
    finally:
        # shutil.rmtree recurses and cannot remove a deep chain; rm -rf can.
        subprocess.run(["rm", "-rf", work])
    return 0


if __name__ == "__main__":
    sys.exit(main())
