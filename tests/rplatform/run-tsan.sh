#!/bin/sh
# usage: tests/rplatform/run-tsan.sh [BUILD_FOLDER]   (default: build-tsan-rplatform in the checkout)
# Builds the platform runtime's tests with ThreadSanitizer ($CXX, else g++) and runs them (threads, locks,
# event flags, message queues, timers, the log, the assertion reporter, and the file system's scheduler,
# cache and core).
set -eu
# The comment above, from its usage line: the answer to -h and --help.
usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-"$root/build-tsan-rplatform"}
mkdir -p "$out/obj"
flags="-std=c++20 -O1 -g -fsanitize=thread -Wall -Wextra -I$root -I$root/tests"
for src in "$root"/rplatform/*.cpp "$root"/rplatform/os/*.cpp "$root"/rplatform/rcore/*.cpp \
           "$root"/rplatform/fs/*.cpp "$root"/orulib/device/*.cpp; do
  obj="$out/obj/$(echo "${src#"$root"/}" | tr / _).o"
  echo "${CXX:-g++} $flags -c $src -o $obj"
done | xargs -P "$(nproc)" -I{} sh -c '{}'
status=0
for test in "$root"/tests/rplatform/*_test.cpp "$root"/tests/rplatform/fs/*_test.cpp; do
  name=$(basename "$test" .cpp)
  ${CXX:-g++} $flags "$test" "$out"/obj/*.o -lgtest -lgtest_main -pthread -o "$out/$name"
  echo "== $name"
  TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" "$out/$name" --gtest_brief=1 || status=1
done
exit $status
