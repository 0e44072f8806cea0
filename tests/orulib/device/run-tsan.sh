#!/bin/sh
# Builds the shared-object tests (reference counting under concurrent add and release) with
# ThreadSanitizer and runs them. Usage: tests/orulib/device/run-tsan.sh [build folder]
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-"$root/build-tsan-orulib"}
mkdir -p "$out"
${CXX:-g++} -std=c++20 -O1 -g -fsanitize=thread -Wall -Wextra -I"$root" \
  "$root"/orulib/device/*.cpp "$root/tests/orulib/device/shared_objects_test.cpp" \
  -lgtest -lgtest_main -pthread -o "$out/shared_objects_test_tsan"
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" "$out/shared_objects_test_tsan"
