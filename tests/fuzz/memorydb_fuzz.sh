#!/usr/bin/env bash
# Builds the record database image fuzz target with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for a bounded time.
#   tests/fuzz/memorydb_fuzz.sh [seconds]   (default 60)
# Build and corpus go to build-fuzz-memorydb/ in the repository; a crash leaves its input there.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
out=build-fuzz-memorydb
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -g -O1"

cmake -S . -B "$out" -G Ninja -Wno-dev \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DFERROW_TESTS=OFF -DFERROW_BENCH=OFF -DFERROW_PRODUCT=OFF >/dev/null
cmake --build "$out" --target orulib_memorydb orulib_msc >/dev/null

libs="$out/orulib/memorydb/liborulib_memorydb.a $out/orulib/msc/liborulib_msc.a $out/rplatform/librplatform.a"
libs="$libs $out/orulib/device/liborulib_device.a $out/compat/libcompat.a"
clang++ -std=c++20 $flags -fsanitize=fuzzer -I. tests/fuzz/memorydb_image_fuzz.cpp $libs -lpthread \
  -o "$out/memorydb_image_fuzz"
# The seed writer uses the tests' image builder (testsupport/oru/image_builder.h).
# It links the same instrumented libraries, so it takes libFuzzer's runtime without its main.
no_main="$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer_no_main-$(uname -m).a"
clang++ -std=c++20 $flags -I. tests/fuzz/memorydb_seeds.cpp $libs "$no_main" -lpthread \
  -o "$out/memorydb_seeds"

mkdir -p "$out/corpus"
"$out/memorydb_seeds" "$out/corpus"
cd "$out"
./memorydb_image_fuzz -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 corpus
