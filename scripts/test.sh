#!/usr/bin/env bash
# Configures, builds and runs every test but those labelled `slow`.
#   scripts/test.sh [preset]   (default: release; `dev` is the sanitizer build)
# Extra ctest arguments can be passed in CTEST_ARGS, e.g. CTEST_ARGS="-L slow".
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}

missing=()
need_cmd() { command -v "$1" >/dev/null 2>&1 || missing+=("$2"); }
need_file() { [ -e "$1" ] || missing+=("$2"); }
need_cmd cmake cmake
need_cmd ninja ninja-build
need_cmd g++ g++
need_cmd zip zip
need_cmd unzip unzip
need_cmd python3 python3
need_file /usr/include/gtest/gtest.h libgtest-dev
need_file /usr/include/gmock/gmock.h libgmock-dev
need_file /usr/include/openssl/evp.h libssl-dev
if [ ${#missing[@]} -gt 0 ]; then
  echo "missing build dependencies; install them with:" >&2
  echo "  apt-get install ${missing[*]}" >&2
  exit 2
fi

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
jobs=$(nproc 2>/dev/null || echo 2)
# shellcheck disable=SC2086
ctest --test-dir "build/$preset" -j "$jobs" --output-on-failure ${CTEST_ARGS:--LE slow}
