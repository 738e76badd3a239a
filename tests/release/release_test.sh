#!/usr/bin/env bash
# The release as a user gets it: scripts/release.sh run twice, from two
# clones of the same commit in different folders, must give byte-identical
# packages with the names of the version rule and a SHA256SUMS that checks;
# each package unpacks into one folder of its own name, holding exactly the
# program, README.md, LICENSE and docs/ (and the window module on Linux); the
# programs are stripped; each runs from another working folder, writing
# HddID.txt beside itself (the Windows ones under Wine).
# Usage: release_test.sh SOURCE_TREE WORK_DIR WINE_RUN
set -euo pipefail

source_tree=$1
work=$2
wine_run=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
commit=$(git -C "$source_tree" rev-parse HEAD)
for run in first second; do
  git clone --quiet --no-checkout "$source_tree" "$work/$run"
  git -C "$work/$run" checkout --quiet --detach "$commit"
done
# One after the other, so that the two builds run at different times: a
# time stamp in a binary would tell them apart.
for run in first second; do
  bash "$work/$run/scripts/release.sh" > "$work/$run.log" 2>&1 || { tail -n 40 "$work/$run.log" >&2; fail "release.sh failed"; }
done

first=$work/first/dist
second=$work/second/dist
names=$(cd "$first" && ls)
[ "$names" = "$(cd "$second" && ls)" ] || fail "the two runs made different files"
for name in $names; do
  cmp "$first/$name" "$second/$name" || fail "$name differs between two runs of the same commit"
done
(cd "$first" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not check"

# The version: the project's, plus the commit unless it is the release's tag.
project_version=$(sed -n 's/^project(HddID VERSION \([0-9.]*\).*/\1/p' "$source_tree/CMakeLists.txt")
if git -C "$work/first" describe --tags --exact-match --match "v$project_version" >/dev/null 2>&1; then
  version=$project_version
else
  version=$project_version+g$(git -C "$source_tree" rev-parse --short=12 HEAD)
fi
expected=$(printf '%s\n' "HddID-$version-linux-x86_64.tar.gz" "HddID-$version-windows-x86.zip" \
  "HddID-$version-windows-x86_64.zip" SHA256SUMS | LC_ALL=C sort)
[ "$(echo "$names" | LC_ALL=C sort)" = "$expected" ] || fail "packages are $(echo $names), expected $(echo $expected)"

# Unpacks PACKAGE into a fresh folder; checks it holds one folder named
# after the package with exactly FILES...; prints that folder.
unpack() {
  local package=$1 folder
  shift
  folder=$work/unpacked/$(basename "$package")
  mkdir -p "$folder"
  case $package in
    *.tar.gz) tar -xzf "$package" -C "$folder" ;;
    *.zip) unzip -q "$package" -d "$folder" ;;
  esac
  local top
  top=$(basename "$package" .tar.gz)
  top=${top%.zip}
  [ "$(ls -A "$folder")" = "$top" ] || fail "$package unpacks into $(ls -A "$folder"), not one folder $top"
  [ "$(cd "$folder/$top" && ls -A | LC_ALL=C sort)" = "$(printf '%s\n' "$@" | LC_ALL=C sort)" ] ||
    fail "$package holds $(ls -A "$folder/$top"), expected $*"
  cmp "$folder/$top/README.md" "$source_tree/README.md" || fail "$package: README.md is not the tree's"
  cmp "$folder/$top/LICENSE" "$source_tree/LICENSE" || fail "$package: LICENSE is not the tree's"
  diff -r "$folder/$top/docs" "$source_tree/docs" > /dev/null || fail "$package: docs/ is not the tree's"
  echo "$folder/$top"
}

# Runs COMMAND... from a working folder of its own; checks it exits 0 and
# writes HddID.txt beside the program (the last argument) and nowhere else.
# Sets PRINTED to what it wrote on standard output and error.
run_elsewhere() {
  local program=${*: -1} elsewhere
  elsewhere=$(mktemp -d "$work/elsewhere.XXXXXX")
  (cd "$elsewhere" && "$@" > "$elsewhere.printed" 2>&1) || fail "$program exited with $?"
  [ -f "$(dirname "$program")/HddID.txt" ] || fail "$program wrote no HddID.txt beside itself"
  [ -z "$(ls -A "$elsewhere")" ] || fail "$program wrote into its working folder"
  PRINTED=$(cat "$elsewhere.printed")
}

linux=$(unpack "$first/HddID-$version-linux-x86_64.tar.gz" HddID libhddid_form1.so README.md LICENSE docs)
readelf -lW "$linux/HddID" | grep -q INTERP && fail "the Linux program is not static"
for binary in "$linux/HddID" "$linux/libhddid_form1.so"; do
  readelf -SW "$binary" | grep -q '\.symtab' && fail "$binary is not stripped"
done
# It sees no disk (an empty /sys/block in a mount namespace of its own): a
# disk this machine refuses even to root would end it with status 1.
run_elsewhere unshare --mount sh -c 'mount -t tmpfs none /sys/block && exec "$0"' "$linux/HddID"
[ -z "$PRINTED" ] || fail "the Linux program printed: $PRINTED"

# Each Windows program under Wine's loader for its processor.
declare -A wine_loader=([windows-x86_64]=/usr/lib/wine/wine64 [windows-x86]=/usr/lib/wine/wine)
for platform in windows-x86_64 windows-x86; do
  windows=$(unpack "$first/HddID-$version-$platform.zip" HddID.exe README.md LICENSE docs)
  x86_64-w64-mingw32-objdump -h "$windows/HddID.exe" | grep -q '\.symtab\|\.debug' && fail "$platform: HddID.exe is not stripped"
  run_elsewhere "$wine_run" "${wine_loader[$platform]}" "$work/wineprefix-$platform" "$windows/HddID.exe"
done
echo "release packages of $version: reproducible, complete and running"
