#!/usr/bin/env bash
# Benchmarks: the whole-process comparisons in velto-updater/bench/*.sh (each
# prints its medians and ratios: remove_tree.sh a 50,000-file bundle and a
# 20,000-deep chain of directories against rm -rf, verify_package.sh the
# package digest) and the Google Benchmark binary.
#   scripts/bench.sh            all of them
#   scripts/bench.sh NAME ...   only velto-updater/bench/NAME.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
build=build/release

if [ $# -gt 0 ]; then
  for name in "$@"; do bash "velto-updater/bench/$name.sh" "$build"; done
  exit 0
fi
for script in velto-updater/bench/*.sh; do
  [ -e "$script" ] || continue
  echo "== $(basename "$script" .sh)"
  bash "$script" "$build"
done
if [ -x "$build/velto-updater/velto_benchmarks" ]; then
  echo "== velto_benchmarks"
  "$build/velto-updater/velto_benchmarks"
fi
