#!/usr/bin/env bash
# usage: tests/packaging/scripts.sh SOURCE_FOLDER
# Every executable file of the checkout answers -h and --help with its usage on standard output and exit
# status 0, and does nothing else; scripts/run says what it does before it builds and before it starts
# the demo Manager. The executable files are git's (mode 755) in a git checkout, else the files with a
# #! line outside .git and the build folders. Each runs from a copy of them and of the shell files they
# source, from an empty working folder with empty temporary and home folders, the programs it could start
# (compilers, cmake, ninja, apt-get, sudo, ...) replaced by stand-ins that note their call.
set -euo pipefail
# The comment above, from its usage line: the answer to -h and --help.
usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
source="$(cd "${1:?source folder}" && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail=0
check() {  # name, condition (evaluated)
  if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi
}

# The checkout's executable files, one relative path a line, and its shell files (the ones the scripts
# source among them).
top=$(git -C "$source" rev-parse --show-toplevel 2>/dev/null) || top=""
executables() {
  if [ -n "$top" ] && [ "$top" -ef "$source" ]; then
    git -C "$source" ls-files -s | awk '$1 == "100755" { sub(/^[^\t]*\t/, ""); print }'
  else
    (cd "$source" && find . \( -name .git -o -path './build*' \) -prune -o -type f -perm -u+x -print) |
      sed 's|^\./||' | while IFS= read -r file; do
        [ "$(head -c 2 "$source/$file")" = "#!" ] && echo "$file"
      done
  fi
}
shell_files() {
  if [ -n "$top" ] && [ "$top" -ef "$source" ]; then
    git -C "$source" ls-files '*.sh'
  else
    (cd "$source" && find . \( -name .git -o -path './build*' \) -prune -o -type f -name '*.sh' -print) | sed 's|^\./||'
  fi
}
mapfile -t scripts < <(executables | sort)
mapfile -t copied < <( (printf '%s\n' "${scripts[@]}"; shell_files) | sort -u)
echo "${#scripts[@]} executable files"
check "the executable files include scripts/test and this script" \
  'printf "%s\n" "${scripts[@]}" | grep -qx scripts/test && printf "%s\n" "${scripts[@]}" | grep -qx tests/packaging/scripts.sh'

# A copy of those files, kept pristine: an answer that made or left a file is followed by a fresh copy.
pristine="$work/pristine"
mkdir -p "$pristine" "$work/stubs"
for file in "${copied[@]}"; do
  mkdir -p "$pristine/$(dirname "$file")"
  cp -p "$source/$file" "$pristine/$file"
done
cp "$source/CONTRIBUTING.md" "$pristine/"
# No chromium: a script looking for it goes on to install it, which is noted.
for program in cmake ctest ninja make apt-get apt sudo dpkg-query stress-ng cc c++ gcc g++ clang clang++ \
               wrk nginx curl Xvfb xauth mcookie dbus-run-session; do
  # dpkg-query finds every package installed (below), so that only the build is left to run.
  answer="$program called"
  [ "$program" = dpkg-query ] && answer=""
  printf '#!/bin/sh\necho "%s $*" >>"${STUB_CALLS:?}"\necho "%s"\n' "$program" "$answer" >"$work/stubs/$program"
  chmod +x "$work/stubs/$program"
done
# dpkg-query finds every package it is asked about installed, a line each.
cat >>"$work/stubs/dpkg-query" <<'EOF_DPKG'
for p; do
  case "$p" in -*) ;; *) printf '%s\tinstall ok installed\n' "$p" ;; esac
done
EOF_DPKG
# cmake's configuration of build/ leaves its cache (the -D values) and build file, as CMake does.
cat >>"$work/stubs/cmake" <<'EOF_CMAKE'
if [ "$1" = -S ]; then
  mkdir -p build
  echo "CMAKE_GENERATOR:INTERNAL=Ninja" >build/CMakeCache.txt
  for a; do
    case "$a" in -D*=*) a=${a#-D}; echo "${a%%=*}:STRING=${a#*=}" >>build/CMakeCache.txt ;; esac
  done
  : >build/build.ninja
fi
EOF_CMAKE

# One file's two answers ($1 its number, $2 its path), in folders of their own that are watched for
# anything made: a copy of the files, the working, temporary and home folders.
answers() {
  local root="$work/run$1" script=$2 option out status before after
  local tree="$root/tree"
  fresh() {
    rm -rf "$root"
    mkdir -p "$root/cwd" "$root/tmp" "$root/home"
    cp -a "$pristine" "$tree"
  }
  listing() { (cd "$root" && find tree cwd tmp home | sort); }
  fresh
  before=$(listing)
  for option in --help -h; do
    out=$(cd "$root/cwd" && env -u CC -u CXX PATH="$work/stubs:$PATH" STUB_CALLS="$root/called" TMPDIR="$root/tmp" \
          HOME="$root/home" timeout -k 5 60 "$tree/$script" "$option" 2>"$root/err" </dev/null) && status=0 || status=$?
    after=$(listing)
    check "$script $option: exit 0 ($status)" '[ "$status" = 0 ]'
    check "$script $option: its usage first" '[[ "$out" == "usage: "* ]]'
    check "$script $option: nothing on standard error" '[ ! -s "$root/err" ]'
    check "$script $option: no program started" '[ ! -e "$root/called" ]'
    check "$script $option: no file made" '[ "$after" = "$before" ]'
    if [ -s "$root/err" ]; then head -3 "$root/err"; fi
    if [ -e "$root/called" ]; then head -3 "$root/called"; fi
    if [ "$after" != "$before" ]; then diff <(echo "$before") <(echo "$after") | grep "^[<>]" | head -3 || true; fi
    if [ "$after" != "$before" ] || [ -e "$root/called" ]; then fresh; fi
  done
  rm -rf "$root"
}
# Four files at a time; the reports in the order of the files.
mkdir -p "$work/reports"
for i in "${!scripts[@]}"; do
  [ "$(jobs -pr | wc -l)" -lt 4 ] || wait -n || true
  answers "$i" "${scripts[$i]}" >"$work/reports/$i" 2>&1 &
done
wait
for i in "${!scripts[@]}"; do
  cat "$work/reports/$i"
done
if grep -q '^FAIL' "$work/reports/"*; then fail=1; fi
check "every answer checked" '[ "$(cat "$work/reports/"* | grep -cE "^(ok  |FAIL) ")" = $((${#scripts[@]} * 10)) ]'
tree="$work/tree"
cp -a "$pristine" "$tree"

# scripts/run --demo: a line before the packages and the build, and one before the demo Manager's own.
export PATH="$work/stubs:$PATH"
mkdir -p "$tree/build/manager/demo" "$tree/build/tools/setup"
printf '#!/bin/sh\necho "Pemmet Manager is running."\n' >"$tree/build/manager/pemdok-fixture"
printf '#!/bin/sh\nexit 0\n' >"$tree/build/tools/setup/ferrow-setup"
chmod +x "$tree/build/manager/pemdok-fixture" "$tree/build/tools/setup/ferrow-setup"
out=$(STUB_CALLS="$work/called" "$tree/scripts/run" --demo 2>&1)
line_of() { grep -n -m1 -- "$1" <<<"$out" | cut -d: -f1; }
check "run --demo: says what it does first" \
  '[[ "$(head -1 <<<"$out")" == "scripts/run: "*"building"* ]] && [ "$(line_of "scripts/run: ")" -lt "$(line_of "cmake called")" ]'
check "run --demo: says it starts the demo Manager, after the build" \
  '[ "$(line_of "starting the demo Manager")" -gt "$(grep -n "cmake called" <<<"$out" | tail -1 | cut -d: -f1)" ] &&
   [ "$(line_of "starting the demo Manager")" -lt "$(line_of "Manager is running")" ]'
# Again, nothing changed: neither the package check nor the configuration is made again, only the build.
rm -f "$work/called"
again=$(STUB_CALLS="$work/called" "$tree/scripts/run" --demo 2>&1)
check "run --demo again: no package check" '! grep -q "^dpkg-query" "$work/called"'
check "run --demo again: no configuration" '! grep -q "^cmake -S" "$work/called"'
check "run --demo again: the build" 'grep -q "^cmake --build" "$work/called"'
# Another configuration in build/: made again.
sed -i 's/^FERROW_UNITY:STRING=ON$/FERROW_UNITY:STRING=OFF/' "$tree/build/CMakeCache.txt"
rm -f "$work/called"
built=$(STUB_CALLS="$work/called" "$tree/scripts/run" --build 2>&1)
check "run --build over another configuration: configured again" 'grep -q "^cmake -S . -B build .*-DFERROW_UNITY=ON" "$work/called"'
check "run --build: its last line says it is built" '[[ "$(tail -1 <<<"$built")" == "scripts/run: built in build/"* ]]'
# An option the Manager does not take is refused before anything is installed, built or set up.
for bad in "--bogus" "--demo --bogus" "--fresh-player" "--build --console"; do
  rm -f "$work/called"
  status=0
  refused=$(STUB_CALLS="$work/called" "$tree/scripts/run" $bad 2>&1) || status=$?
  check "run $bad: refused (exit $status) before anything runs" \
    '[ "$status" = 2 ] && [ ! -e "$work/called" ] && grep -q "^scripts/run: " <<<"$refused"'
done
[ "$fail" = 0 ] || printf '%s\n%s\n%s\n' "$out" "$again" "$built"
exit $fail
