#!/usr/bin/env bash
# Configures, builds and runs the tests of a preset: its test preset of the
# same name (CMakePresets.json) runs every test but those labelled `slow`
# (`dev`: nor those labelled `fault`).
#   scripts/test.sh [preset]   (default: release; `dev` is the sanitizer build,
#                               `libcxx` the clang + libc++ build, as on macOS)
# Extra ctest arguments can be passed in CTEST_ARGS, e.g. CTEST_ARGS="-R Parent",
# or CTEST_ARGS="-j 4" for four tests at a time instead of one per core:
# -LE there replaces the preset's exclusion, -L picks among what it leaves,
# and a run that selects no test fails. The slow tests, after this script:
# ctest --preset release-slow.
# Checks for the build's dependencies first and names the packages to install;
# installs nothing itself.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}

missing=()
need_cmd() { command -v "$1" >/dev/null 2>&1 || missing+=("$2"); }
if [ "$(uname -s)" = Darwin ]; then
  # The system's clang, libc++ and CommonCrypto; the rest from Homebrew.
  need_cmd cmake cmake
  need_cmd ninja ninja
  if ! command -v c++ >/dev/null 2>&1; then
    echo "no C++ compiler; install the Xcode command line tools with: xcode-select --install" >&2
    exit 2
  fi
  need_cmd python3 python
  need_cmd zip zip
  need_cmd unzip unzip
  brew_prefix=$(brew --prefix 2>/dev/null || echo /opt/homebrew)
  [ -e "$brew_prefix/include/gtest/gtest.h" ] || [ -e /usr/local/include/gtest/gtest.h ] ||
    missing+=(googletest)
  if [ ${#missing[@]} -gt 0 ]; then
    echo "missing build dependencies; install them with:" >&2
    echo "  brew install ${missing[*]}" >&2
    exit 2
  fi
else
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
  if [ "$preset" = libcxx ]; then
    need_cmd clang++ clang
    need_file /usr/src/googletest/CMakeLists.txt googletest
    # libc++-dev and libc++abi-dev: the headers, and the libraries to link.
    if ! ls /usr/lib/llvm-*/include/c++/v1/vector >/dev/null 2>&1 &&
      [ ! -e /usr/include/c++/v1/vector ]; then
      missing+=(libc++-dev)
    fi
    if ! ls /usr/lib/llvm-*/lib/libc++abi.so /usr/lib/*/libc++abi.so >/dev/null 2>&1; then
      missing+=(libc++abi-dev)
    fi
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    echo "missing build dependencies; install them with:" >&2
    if command -v apt-get >/dev/null 2>&1; then
      echo "  apt-get install ${missing[*]}" >&2
    else
      echo "  (the Debian package names; take your system's equivalents) ${missing[*]}" >&2
    fi
    exit 2
  fi
fi

# Tests on, whatever an earlier configure (scripts/demo.sh without GoogleTest) chose.
cmake --preset "$preset" -DVELTO_TESTS=ON >/dev/null
cmake --build --preset "$preset"
jobs=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
# ctest names the tests that did not run, not why: the report of the run
# (JUnit XML) holds what each printed, and each is listed below with the
# reason it gave.
report=$(mktemp "${TMPDIR:-/tmp}/velto-ctest.XXXXXX")
trap 'rm -f "$report"' EXIT
status=0
# shellcheck disable=SC2086
ctest --preset "$preset" -j "$jobs" --output-junit "$report" ${CTEST_ARGS:-} || status=$?
python3 - "$report" <<'SKIPPED' || true
import sys
import xml.etree.ElementTree as ET

try:
    cases = ET.parse(sys.argv[1]).getroot().iter("testcase")
except (ET.ParseError, OSError):
    sys.exit(0)
skipped = []
for case in cases:
    if case.find("skipped") is None or case.get("status") == "disabled":
        continue
    lines = [line.strip() for line in (case.findtext("system-out") or "").splitlines()]
    # Google Test prints the reason after the line "FILE:LINE: Skipped"; a
    # script that exits 77 prints it as its last line.
    marks = [i for i, line in enumerate(lines) if line.endswith(": Skipped")]
    if marks:
        reason = lines[marks[0] + 1] if marks[0] + 1 < len(lines) else ""
    else:
        reason = next((line for line in reversed(lines) if line), "")
    skipped.append((case.get("name"), reason or "(no reason printed)"))
if skipped:
    print("Why those tests did not run:")
    for name, reason in skipped:
        print(f"  {name}: {reason}")
SKIPPED
exit "$status"
