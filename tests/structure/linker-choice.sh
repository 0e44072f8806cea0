#!/usr/bin/env bash
# usage: linker-choice.sh SOURCE_FOLDER [-h | --help]
# Configures a small project with the build's linker choice (cmake/FerrowLinker.cmake) beside a stand-in
# mold on the PATH, and checks what the configure step says: a mold older than 2.4.0 is passed over as
# too old, a new one whose -fuse-ld check fails as failing it, and a new one that links is the linker.
set -uo pipefail
# The comment above, from its usage line: the answer to -h and --help.
usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
[ $# -eq 1 ] || { usage >&2; exit 2; }
source=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/project"
cat >"$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(linker_choice CXX)
include($source/cmake/FerrowLinker.cmake)
ferrow_choose_linker()
CMAKE

fail=0
# case VERSION LINKS EXPECTED: a mold of VERSION that links (with GNU ld) or fails every link; the line
# the configure step must print.
case_of() {
  local version=$1 links=$2 expected=$3 bin="$work/bin-$1-$2"
  mkdir -p "$bin"
  {
    echo '#!/bin/sh'
    echo "case \"\$1\" in --version|-v) echo 'mold $version (compatible with GNU ld)'; exit 0 ;; esac"
    if [ "$links" = links ]; then echo 'exec ld "$@"'; else echo 'exit 1'; fi
  } >"$bin/ld.mold"
  chmod +x "$bin/ld.mold"
  local out
  out=$(PATH="$bin:$PATH" cmake -S "$work/project" -B "$work/build-$version-$links" 2>&1)
  if grep -qxF -- "-- $expected" <<<"$out"; then
    echo "ok   mold $version ($links): $expected"
  else
    echo "FAIL mold $version ($links): wanted \"$expected\", got:"
    grep 'Linker' <<<"$out" || echo "$out"
    fail=1
  fi
}
lld=$(command -v ld.lld || true)
if [ -n "$lld" ]; then
  after="lld $("$lld" --version | grep -oE '[0-9]+\.[0-9]+(\.[0-9]+)?' | head -1)"
else
  after="default"
fi
case_of 1.10.1 links "Linker: $after (mold 1.10.1 is older than 2.4.0, whose programs may not load)"
case_of 2.30.0 fails "Linker: $after (mold 2.30.0 failed the check of -fuse-ld=mold)"
case_of 2.30.0 links "Linker: mold 2.30.0"
exit $fail
