#!/bin/sh
# usage: tests/orulib/device/run-tsan.sh [BUILD_FOLDER]   (default: build-tsan-orulib in the checkout)
# Builds the shared-object tests (reference counting under concurrent add and release) with
# ThreadSanitizer ($CXX, else g++) and runs them.
set -eu
# The comment above, from its usage line: the answer to -h and --help.
usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-"$root/build-tsan-orulib"}
mkdir -p "$out"
${CXX:-g++} -std=c++20 -O1 -g -fsanitize=thread -Wall -Wextra -I"$root" \
  "$root"/orulib/device/*.cpp "$root/tests/orulib/device/shared_objects_test.cpp" \
  -lgtest -lgtest_main -pthread -o "$out/shared_objects_test_tsan"
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" "$out/shared_objects_test_tsan"
