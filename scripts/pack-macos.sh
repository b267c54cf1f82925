#!/usr/bin/env bash
# Packs the macOS release archive from the cross build (scripts/build-macos.sh
# runs it last) and checks it:
#
#   scripts/pack-macos.sh [BUILD_DIR]     (default: $VELTO_MACOS_BUILD_DIR or build/macos)
#
# BUILD_DIR holds the two configured trees of the cross build, aarch64/ and
# x86_64/, with the helper built in each. Leaves in BUILD_DIR
# velto-update-helper-<version>-macos-universal.tar.gz, one folder of that name
# holding bin/velto-update-helper (the two stripped slices joined in one
# universal file), the man page and share/doc/velto-update-helper as the
# project's install rules lay them out (the same rules as the Linux install
# tree), and beside it SHA256SUMS, one line for the archive in the format of
# `sha256sum -c` and `shasum -a 256 -c`.
#
# The same commit packs the same bytes: the entries sorted by name, owner and
# group 0 without names, modes 0755 for folders and the program, 0644 for the
# rest, and every time the release date (VELTO_RELEASE_DATE in CMakeLists.txt,
# midnight UTC) or, where the project sets none, the last commit's time;
# gzip stores no name or time. The version is the CMake project's.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-${VELTO_MACOS_BUILD_DIR:-build/macos}}

die() {
  echo "pack-macos: $*" >&2
  exit 1
}

missing=()
for tool in cmake tar gzip sha256sum python3 llvm-strip-14 llvm-lipo-14 llvm-objdump-14; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[ ${#missing[@]} -eq 0 ] || die "missing: ${missing[*]}"
for arch in aarch64 x86_64; do
  [ -f "$out/$arch/velto-updater/velto-update-helper" ] ||
    die "$out/$arch/velto-updater/velto-update-helper is missing: run scripts/build-macos.sh first"
  # The helper and the files its configure writes (the README as shipped),
  # up to date with the sources: nothing to do right after the build.
  cmake --build "$out/$arch" --target velto-update-helper >"$out/$arch.pack-build.log" 2>&1 ||
    { cat "$out/$arch.pack-build.log" >&2; die "building the helper in $out/$arch failed"; }
  rm -f -- "$out/$arch.pack-build.log"
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/aarch64/CMakeCache.txt")
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] ||
  die "no project version in $out/aarch64/CMakeCache.txt (found \"$version\")"
date_line=$(grep -m1 -E '^[[:space:]]*set\(VELTO_RELEASE_DATE[[:space:]]' CMakeLists.txt || true)
if [ -n "$date_line" ]; then
  release_date=$(grep -oE '[0-9]{4}-[0-9]{2}-[0-9]{2}' <<<"$date_line" | head -n1 || true)
  [ -n "$release_date" ] ||
    die "no YYYY-MM-DD in the VELTO_RELEASE_DATE of CMakeLists.txt: $date_line"
  epoch=$(date -u -d "$release_date" +%s) || die "VELTO_RELEASE_DATE $release_date is no date"
  dated="the release date $release_date"
else
  epoch=$(git log -1 --format=%ct 2>/dev/null) ||
    die "not a git checkout, and CMakeLists.txt sets no VELTO_RELEASE_DATE: no time for the entries"
  dated="the last commit's time $(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)"
fi

name=velto-update-helper-$version-macos-universal
archive=$out/$name.tar.gz
stage=$out/package
echo "== packing $archive (entries dated $dated)"
rm -rf -- "$stage"
mkdir -p "$stage"
# The docs, the man page and a program at bin/, as every install lays them out.
cmake --install "$out/aarch64" --prefix "$(cd "$stage" && pwd)/$name" >"$stage.install.log" 2>&1 ||
  { cat "$stage.install.log" >&2; die "cmake --install of $out/aarch64 failed"; }
# Stripped of local symbols as the Linux tree is (--strip). llvm-strip signs
# the arm64 slice again (ad hoc), with the output's file name as the
# signature's identifier: hence a folder per slice.
#
# zig's linker derives a file's UUID (LC_UUID) from its bytes hashed in one
# chunk per processor it may run on, so the same objects linked on a machine
# with another number of cores get another UUID. Each stripped slice gets
# one derived from its own bytes instead (SHA-256 of the file with the UUID
# zeroed, the signature left out, shaped as a name-based UUID), and is then
# signed again for it.
uuid_from_contents() {
  python3 - "$1" <<'EOF'
import hashlib, struct, sys
path = sys.argv[1]
with open(path, "rb") as f:
    data = bytearray(f.read())
if struct.unpack_from("<I", data, 0)[0] != 0xfeedfacf:
    sys.exit(f"{path}: not a 64-bit Mach-O file")
ncmds, = struct.unpack_from("<I", data, 16)
offset, uuid_at, end = 32, None, len(data)
for _ in range(ncmds):
    cmd, size = struct.unpack_from("<II", data, offset)
    if cmd == 0x1b:
        uuid_at = offset + 8
    elif cmd == 0x1d:
        end = struct.unpack_from("<I", data, offset + 8)[0]
    offset += size
if uuid_at is None:
    sys.exit(f"{path}: no LC_UUID")
data[uuid_at:uuid_at + 16] = bytes(16)
uuid = bytearray(hashlib.sha256(data[:end]).digest()[:16])
uuid[6] = (uuid[6] & 0x0F) | 0x50
uuid[8] = (uuid[8] & 0x3F) | 0x80
data[uuid_at:uuid_at + 16] = uuid
with open(path, "wb") as f:
    f.write(data)
EOF
}
slices=()
for arch in aarch64 x86_64; do
  mkdir "$stage/$arch" "$stage/$arch.linked"
  llvm-strip-14 -o "$stage/$arch.linked/velto-update-helper" \
    "$out/$arch/velto-updater/velto-update-helper"
  uuid_from_contents "$stage/$arch.linked/velto-update-helper" || die "no UUID set for $arch"
  llvm-strip-14 -o "$stage/$arch/velto-update-helper" "$stage/$arch.linked/velto-update-helper"
  slices+=("$stage/$arch/velto-update-helper")
done
llvm-lipo-14 -create "${slices[@]}" -output "$stage/$name/bin/velto-update-helper"
find "$stage/$name" -type d -exec chmod 0755 {} +
find "$stage/$name" -type f -exec chmod 0644 {} +
chmod 0755 "$stage/$name/bin/velto-update-helper"

(cd "$stage" && find "$name" -print0 | LC_ALL=C sort -z |
  tar --create --null --no-recursion --files-from=- --format=ustar --owner=0 --group=0 \
    --numeric-owner --mtime="@$epoch" --no-acls --no-xattrs --no-selinux) |
  gzip -9 -n >"$archive.part"
mv -- "$archive.part" "$archive"
(cd "$out" && sha256sum -- "$name.tar.gz" >SHA256SUMS.part && mv -- SHA256SUMS.part SHA256SUMS)

echo "== checks of the archive (the binary, the docs against the sources, the links)"
python3 velto-updater/tests/docs/docs_check.py --docs docs archive --archive "$archive" \
  --sums "$out/SHA256SUMS" --mtime "$epoch" --objdump llvm-objdump-14
rm -rf -- "$stage" "$stage.install.log"
echo "macOS release archive: $archive ($(wc -c <"$archive") bytes)"
cat "$out/SHA256SUMS"
