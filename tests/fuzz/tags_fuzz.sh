#!/usr/bin/env bash
# Builds the tag reader fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs one or all of them for a bounded time each.
#   tests/fuzz/tags_fuzz.sh [mp3|mp4|wav|id3lib|all] [seconds]   (default: all, 60 seconds each)
# id3lib and TagLib are the system's libraries (not instrumented); the MP3 target reaches id3lib only
# through the reader's rebuilt tags, and the id3lib target hands every input to id3lib that way as
# frames of the kinds the reader keeps. Build and corpora go to build-fuzz-tags/ in the repository; a crash
# leaves its input there.
set -euo pipefail
cd "$(dirname "$0")/../.."
which=${1:-all}
seconds=${2:-60}
out=build-fuzz-tags
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -g -O1"

cmake -S . -B "$out" -G Ninja -Wno-dev \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DFERROW_TESTS=OFF -DFERROW_BENCH=OFF -DFERROW_PRODUCT=OFF >/dev/null
cmake --build "$out" --target explorer_tags >/dev/null

libs="$out/explorer/tags/libexplorer_tags.a $out/core/libcore.a $out/compat/libcompat.a"
syslibs="-lid3 -ltag -lz -lcrypto++ -lpthread"
for reader in mp3 mp4 wav id3lib; do
  upper=$(echo "$reader" | tr a-z A-Z)
  clang++ -std=c++20 $flags -fsanitize=fuzzer -DTAG_FUZZ_"$upper" -I. -I"$out/generated" \
    tests/fuzz/tag_reader_fuzz.cpp $libs $syslibs -o "$out/${reader}_fuzz"
done
clang++ -std=c++20 -I. tests/fuzz/tag_reader_seeds.cpp -lz -o "$out/tag_reader_seeds"
"$out/tag_reader_seeds" "$out/corpus"

mkdir -p "$out/corpus/id3lib"
printf '\x00\x05\x00Art\x03\x09\x01\xff\xfeT\x00i\x00t\x00\x09\x0bm\x00\x10\x00\x00\x00\x07\x00\x00' \
  > "$out/corpus/id3lib/seed0"
cd "$out"
for reader in mp3 mp4 wav id3lib; do
  if [ "$which" = all ] || [ "$which" = "$reader" ]; then
    echo "== $reader: $seconds s"
    "./${reader}_fuzz" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 "corpus/$reader"
  fi
done
