#!/usr/bin/env bash
# Builds the request dispatcher fuzz target with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for a bounded time.
#   tests/fuzz/dispatch_fuzz.sh [seconds]   (default 60)
# Build and corpus go to build-fuzz-dispatch/ in the repository; a crash leaves its input there.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
out=build-fuzz-dispatch
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -g -O1"

cmake -S . -B "$out" -G Ninja -Wno-dev \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DFERROW_TESTS=OFF -DFERROW_BENCH=OFF -DFERROW_PRODUCT=OFF >/dev/null
cmake --build "$out" --target testsupport >/dev/null

libs="$out/testsupport/libtestsupport.a $out/core/libcore.a $out/compat/libcompat.a"
clang++ -std=c++20 $flags -fsanitize=fuzzer -I. -I"$out/generated" tests/fuzz/dispatch_record_fuzz.cpp $libs \
  -lpthread -o "$out/dispatch_record_fuzz"

mkdir -p "$out/corpus"
cd "$out"
./dispatch_record_fuzz -max_total_time="$seconds" -max_len=17354 -rss_limit_mb=2048 corpus
