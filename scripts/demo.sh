#!/usr/bin/env bash
# One complete update, as the application would start it: builds the helper,
# makes an installed Velto.app 1.4.0 and a 1.5.0 zip package in a scratch
# folder, starts a short-lived stand-in for the running application, writes the
# install plan naming its pid, runs the helper and shows what happened: the
# folder beside the bundle at each tool call, the renames of the swap (traced
# with strace where it is installed) and the result file.
# On macOS the real ditto extracts and nothing is relaunched; elsewhere the
# test stand-ins of ditto and open are put first on PATH (the stand-in open
# starts nothing). Without GoogleTest the build is configured with the tests off.
#   scripts/demo.sh            (VELTO_DEMO_KEEP=1 keeps the scratch folder)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

missing=()
need_cmd() { command -v "$1" >/dev/null 2>&1 || missing+=("$2"); }
if [ "$(uname -s)" = Darwin ]; then
  need_cmd cmake cmake
  need_cmd ninja ninja
  if ! command -v c++ >/dev/null 2>&1; then
    echo "no C++ compiler; install the Xcode command line tools with: xcode-select --install" >&2
    exit 2
  fi
  need_cmd zip zip
  need_cmd python3 python
  install_command="brew install"
  gtest_headers=("$(brew --prefix 2>/dev/null || echo /opt/homebrew)/include/gtest/gtest.h"
    /usr/local/include/gtest/gtest.h)
else
  need_cmd cmake cmake
  need_cmd ninja ninja-build
  need_cmd c++ g++
  need_cmd zip zip
  need_cmd unzip unzip
  need_cmd python3 python3
  [ -e /usr/include/openssl/evp.h ] || missing+=(libssl-dev)
  install_command="apt-get install"
  gtest_headers=(/usr/include/gtest/gtest.h)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "missing dependencies; install them with:" >&2
  echo "  $install_command ${missing[*]}" >&2
  exit 2
fi
# The demo needs only the helper: without GoogleTest the build leaves the tests
# out. Said every time, so that a later scripts/test.sh gets them back.
tests=OFF
for header in "${gtest_headers[@]}"; do
  if [ -e "$header" ]; then tests=ON; fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velto-demo.XXXXXX")
app_pid=
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  if [ "${VELTO_DEMO_KEEP:-}" = 1 ]; then
    echo "scratch folder kept: $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }

# With the tests off, a folder of its own, so that the release preset's
# settings stay as scripts/test.sh expects them.
if [ $tests = ON ]; then
  build_dir=build/release
  configure=(cmake --preset release)
else
  build_dir=build/demo
  configure=(cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DVELTO_TESTS=OFF -DVELTO_BENCH=OFF)
fi
step "building velto-update-helper in $build_dir (tests $tests)"
if ! { "${configure[@]}" && cmake --build "$build_dir" --target velto-update-helper; } \
  >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  exit 1
fi
helper=$repo/$build_dir/velto-updater/velto-update-helper
echo "$helper"

# A bundle as the application ships it: Info.plist, the executable, and a
# framework with its Versions/Current link.
make_bundle() {
  local bundle=$1 version=$2
  mkdir -p "$bundle/Contents/MacOS" "$bundle/Contents/Frameworks/VeltoCore.framework/Versions/A"
  cat >"$bundle/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>app.velto.desktop</string>
  <key>CFBundleShortVersionString</key><string>$version</string>
</dict>
</plist>
PLIST
  printf '#!/bin/sh\necho "Velto %s"\n' "$version" >"$bundle/Contents/MacOS/velto"
  chmod 755 "$bundle/Contents/MacOS/velto"
  echo "core $version" >"$bundle/Contents/Frameworks/VeltoCore.framework/Versions/A/VeltoCore"
  ln -s A "$bundle/Contents/Frameworks/VeltoCore.framework/Versions/Current"
}
sha256() {
  if command -v sha256sum >/dev/null 2>&1; then sha256sum "$1" | cut -c1-64; else shasum -a 256 "$1" | cut -c1-64; fi
}

step "sample installation in $work"
apps=$work/Applications
make_bundle "$apps/Velto.app" 1.4.0
make_bundle "$work/build-1.5.0/Velto.app" 1.5.0
mkdir -p "$work/Downloads"
(cd "$work/build-1.5.0" && zip -q -y -r "$work/Downloads/Velto-1.5.0.zip" Velto.app)
rm -rf "$work/build-1.5.0"
echo "installed:  $("$apps/Velto.app/Contents/MacOS/velto")  at $apps/Velto.app"
echo "package:    $work/Downloads/Velto-1.5.0.zip ($(wc -c <"$work/Downloads/Velto-1.5.0.zip" | tr -d ' ') bytes)"

if [ "$(uname -s)" = Darwin ]; then
  relaunch=false
  tool_path=$PATH
  tools="the system's ditto; relaunch off, so nothing real is started"
else
  relaunch=true
  tool_path=$repo/velto-updater/tests/tools:$PATH
  tools="the stand-in ditto and open from velto-updater/tests/tools"
fi

step "the application is still running: a stand-in that quits after 2 seconds"
sleep 2 &
app_pid=$!
echo "application pid: $app_pid"

# The plan: the tests' valid plan, with this installation's paths, digest and pid.
python3 -c '
import json, sys
fixture, out, package, digest, root, pid, relaunch, result = sys.argv[1:]
with open(fixture, encoding="utf-8") as f:
    plan = json.load(f)
plan.update(packagePath=package, packageSha256=digest, installRoot=root,
            executablePath=root + "/Contents/MacOS/velto", parentPid=int(pid),
            relaunch=relaunch == "true", resultPath=result)
with open(out, "w", encoding="utf-8") as f:
    f.write(json.dumps(plan, indent=2, ensure_ascii=False) + "\n")
' "$repo/velto-updater/tests/fixtures/install-plan.json" "$work/install-plan.json" \
  "$work/Downloads/Velto-1.5.0.zip" "$(sha256 "$work/Downloads/Velto-1.5.0.zip")" \
  "$apps/Velto.app" "$app_pid" "$relaunch" "$work/result/install-result.json"
step "install plan written by the application: $work/install-plan.json"
cat "$work/install-plan.json"

# Wrappers around ditto and open that show the folder beside the bundle when
# the helper calls them: the unpack directory before and after extraction, the
# swapped bundle when open is called.
mkdir -p "$work/show"
listing() { printf '  %-33s %s\n' "$1:" "$(cd "$apps" && ls -A | tr '\n' ' ')"; }
for tool in ditto open; do
  cat >"$work/show/$tool" <<WRAP
#!/bin/sh
listing() { printf '  %-33s %s\\n' "\$1:" "\$(cd '$apps' && ls -A | tr '\\n' ' ')"; }
PATH='$tool_path'
export PATH
listing "$tool called, beside the bundle"
status=0
$tool "\$@" || status=\$?
[ $tool = ditto ] && listing "ditto done, extracted" && (cd '$apps' && ls -A .velto-update-unpack | sed 's/^/    in .velto-update-unpack: /')
[ $tool = open ] && echo "  (this is the stand-in open: it records the call and starts nothing)"
exit \$status
WRAP
  chmod 755 "$work/show/$tool"
done
[ "$(uname -s)" = Darwin ] && rm "$work/show/open"

trace=()
if [ "$(uname -s)" = Linux ] && command -v strace >/dev/null 2>&1; then
  trace=(strace -qq -e trace=rename,renameat,renameat2,mkdir,mkdirat -o "$work/trace.log")
fi

step "running the helper with $tools"
echo "\$ velto-update-helper --plan $work/install-plan.json"
listing "before, beside the bundle"
started=$(date +%s)
status=0
PATH=$work/show:$tool_path VELTO_TOOL_LOG=$work/tools.log \
  ${trace[@]+"${trace[@]}"} "$helper" --plan "$work/install-plan.json" || status=$?
listing "after, beside the bundle"

finished=$(date +%s)
if kill -0 "$app_pid" 2>/dev/null; then gone=no; else gone=yes; fi
app_pid=
echo "exit status: $status"
echo "waited for the application: about $((finished - started)) s; pid gone afterwards: $gone"

step "tools the helper ran"
if [ -s "$work/tools.log" ]; then
  tr '\t' ' ' <"$work/tools.log" | sed 's/^/  /'
else
  echo "  (not recorded: the system's own tools were used)"
fi

step "the swap"
if [ -s "$work/trace.log" ]; then
  echo "  the helper's directory creations and renames, traced (paths relative to $apps):"
  grep -E '^(rename|renameat2?|mkdir|mkdirat)\(' "$work/trace.log" | grep -v ' = -1 ENOENT' |
    sed "s|$apps/||g; s/^/    /"
fi
cat <<EXPLAIN
  Between the ditto call and the open call the helper
    1. renamed .velto-update-unpack/Velto.app to Velto.app.update-tmp (the new bundle, staged),
    2. removed .velto-update-unpack,
    3. renamed Velto.app to Velto.app.previous (the old bundle becomes the backup),
    4. renamed Velto.app.update-tmp to Velto.app (the new bundle takes its place;
       had this failed, the backup would have been renamed back),
    5. removed the backup Velto.app.previous.
EXPLAIN

step "after the update"
echo "installed:  $("$apps/Velto.app/Contents/MacOS/velto")  at $apps/Velto.app"
echo "in $apps: $(cd "$apps" && ls -A | tr '\n' ' ')"
for name in .velto-update-unpack Velto.app.update-tmp Velto.app.previous; do
  if [ -e "$apps/$name" ] || [ -L "$apps/$name" ]; then state="left behind"; else state=gone; fi
  printf '  working path %-22s %s\n' "$name" "$state"
done

step "result file $work/result/install-result.json"
cat "$work/result/install-result.json"
echo
exit "$status"
