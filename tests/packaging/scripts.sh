#!/usr/bin/env bash
# The checkout's scripts answer -h and --help with their usage and do nothing else, and scripts/run says
# what it does before it builds and before it starts the demo Manager. Each script runs from a copy of
# the checkout's scripts in a folder of its own, the programs it would start (cmake, ctest, ninja,
# apt-get, sudo, dpkg-query, stress-ng) replaced by stand-ins that note their call:
#   scripts.sh SOURCE_FOLDER
set -euo pipefail
source="$(cd "${1:?source folder}" && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail=0
check() {  # name, condition (evaluated)
  if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi
}

tree="$work/tree"
mkdir -p "$tree/.ci" "$tree/packaging" "$work/stubs"
cp -r "$source/scripts" "$tree/"
cp "$source/.ci/run" "$tree/.ci/"
cp "$source/packaging/make-icons" "$tree/packaging/"
cp "$source/CONTRIBUTING.md" "$tree/"
for program in cmake ctest ninja apt-get sudo dpkg-query stress-ng; do
  # dpkg-query finds every package installed, so that only the build is left to run.
  answer="$program called"
  [ "$program" = dpkg-query ] && answer="install ok installed"
  printf '#!/bin/sh\necho "%s $*" >>"%s/called"\necho "%s"\n' "$program" "$work" "$answer" >"$work/stubs/$program"
  chmod +x "$work/stubs/$program"
done
export PATH="$work/stubs:$PATH"

listing() { (cd "$tree" && find . | sort); }
before=$(listing)
for script in scripts/run scripts/test scripts/install-deps scripts/stress-tests scripts/check-floors .ci/run \
              packaging/make-icons; do
  for option in --help -h; do
    set +e
    out=$("$tree/$script" "$option" 2>"$work/err")
    status=$?
    set -e
    check "$script $option: exit 0 ($status)" '[ "$status" = 0 ]'
    check "$script $option: its usage first" '[[ "$out" == "usage: "* ]]'
    check "$script $option: nothing on standard error" '[ ! -s "$work/err" ]'
    check "$script $option: no program started" '[ ! -e "$work/called" ]'
    check "$script $option: no file made" '[ "$(listing)" = "$before" ]'
    [ -e "$work/called" ] && cat "$work/called"
    rm -f "$work/called"
  done
done

# scripts/run --demo: a line before the packages and the build, and one before the demo Manager's own.
mkdir -p "$tree/build/manager/demo" "$tree/build/tools/setup"
printf '#!/bin/sh\necho "Pemmet Manager is running."\n' >"$tree/build/manager/pemdok-fixture"
printf '#!/bin/sh\nexit 0\n' >"$tree/build/tools/setup/ferrow-setup"
chmod +x "$tree/build/manager/pemdok-fixture" "$tree/build/tools/setup/ferrow-setup"
out=$("$tree/scripts/run" --demo 2>&1)
line_of() { grep -n -m1 -- "$1" <<<"$out" | cut -d: -f1; }
check "run --demo: says what it does first" \
  '[[ "$(head -1 <<<"$out")" == "scripts/run: "*"building"* ]] && [ "$(line_of "scripts/run: ")" -lt "$(line_of "cmake called")" ]'
check "run --demo: says it starts the demo Manager, after the build" \
  '[ "$(line_of "starting the demo Manager")" -gt "$(grep -n "cmake called" <<<"$out" | tail -1 | cut -d: -f1)" ] &&
   [ "$(line_of "starting the demo Manager")" -lt "$(line_of "Manager is running")" ]'
[ "$fail" = 0 ] || echo "$out"
exit $fail
