#!/usr/bin/env bash
# One complete update, as the application would start it: builds the helper,
# makes an installed Velto.app 1.4.0 and a 1.5.0 zip package in a scratch
# folder, starts a short-lived stand-in for the running application, writes the
# install plan naming its pid, runs the helper and shows what happened: the
# folder beside the bundle at each tool call, the renames of the swap (traced
# with strace where it is installed, and explained from that trace) and the
# result file.
# On macOS the real ditto extracts and nothing is relaunched; elsewhere the
# test stand-ins of ditto and open are put first on PATH (the stand-in open
# starts nothing). Without GoogleTest the build is configured with the tests off.
#   scripts/demo.sh            (VELTO_DEMO_KEEP=1 keeps the scratch folder;
#                               VELTO_DEMO_HELPER=FILE runs that helper and
#                               builds nothing)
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
if [ -n "${VELTO_DEMO_HELPER:-}" ]; then
  step "using the helper VELTO_DEMO_HELPER names, without building"
  helper=$VELTO_DEMO_HELPER
else
  step "building velto-update-helper in $build_dir (tests $tests)"
  echo "configuring and building; the first time this takes a minute or two, and its output goes to a log shown only if it fails"
  if ! { "${configure[@]}" && cmake --build "$build_dir" --target velto-update-helper; } \
    >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    exit 1
  fi
  helper=$repo/$build_dir/velto-updater/velto-update-helper
fi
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
    sed "s|$apps/||g" >"$work/swap.log" || true
  sed 's/^/    /' "$work/swap.log"
  echo "  Between the ditto call and the open call the helper, as traced,"
  # Each traced rename of the swap, in order, said in words.
  python3 - "$work/swap.log" <<'STEPS'
import re, sys
meaning = {
    (".velto-update-unpack/Velto.app", "Velto.app.update-tmp"): "the new bundle, staged",
    ("Velto.app", "Velto.app.previous"): "the old bundle becomes the backup",
    ("Velto.app.update-tmp", "Velto.app"):
        "the new bundle takes its place; had this failed, the backup would have been renamed back",
    ("Velto.app.update-tmp", "Velto.app.previous"):
        "the old bundle, now at the staging name, becomes the backup",
}
call = re.compile(r'^(rename|renameat2?)\((?:[^,]*, )?"([^"]*)", (?:[^,]*, )?"([^"]*)"(?:, ([A-Z_]+))?\) = (.*)$')
n = 0
for line in open(sys.argv[1], encoding="utf-8"):
    m = call.match(line.strip())
    if not m:
        continue
    name, source, target, flag, outcome = m.groups()
    n += 1
    if flag == "RENAME_EXCHANGE" and outcome == "0":
        print(f"    {n}. exchanged {source} and {target} in one call ({name} with RENAME_EXCHANGE):"
              f" the new bundle stands at {target}, the old one at {source}; {target} was never missing,")
    elif flag == "RENAME_EXCHANGE":
        print(f"    {n}. tried to exchange {source} and {target} in one call ({name} with"
              f" RENAME_EXCHANGE), which the file system refused ({outcome.split()[-1]}): two renames follow,")
    elif outcome == "0":
        why = meaning.get((source, target))
        print(f"    {n}. renamed {source} to {target}" + (f" ({why})," if why else ","))
    else:
        print(f"    {n}. failed to rename {source} to {target} ({outcome}),")
print("    and removed .velto-update-unpack and the backup Velto.app.previous (removals are not"
      " traced; the listing after the run shows them gone).")
STEPS
else
  cat <<EXPLAIN
  (not traced here: strace runs on Linux only, and only where it is installed)
  Between the ditto call and the open call the helper
    1. renamed .velto-update-unpack/Velto.app to Velto.app.update-tmp (the new bundle, staged),
    2. where the file system offers it (APFS; ext4 or tmpfs on Linux), exchanged
       Velto.app.update-tmp and Velto.app in one call (renamex_np with RENAME_SWAP on macOS,
       renameat2 with RENAME_EXCHANGE on Linux), then renamed Velto.app.update-tmp, now the old
       bundle, to Velto.app.previous; elsewhere renamed Velto.app to Velto.app.previous and
       Velto.app.update-tmp to Velto.app (the backup renamed back had the second failed),
    3. and removed .velto-update-unpack and the backup Velto.app.previous.
EXPLAIN
fi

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
