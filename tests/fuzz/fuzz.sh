#!/usr/bin/env bash
# usage: tests/fuzz/fuzz.sh TARGET [seconds] [runs]   (default 60 seconds, runs unlimited)
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, the
# libraries compiled for coverage) and runs one of them for a bounded time on its corpus.
# TARGET: dispatch (request records), sql (SQL parser and query engine), kmfs (Kmfs images), memorydb
# (record database images), package (firmware packages: cipher and tar archive), protocol (a player that
# answers garbage under every command-protocol channel), slate (Slate catalogues), mp3, mp4, wav, id3lib
# (tag readers), vcard (contacts files).
# Build goes to build-fuzz/ in the repository, the corpus to build-fuzz/corpus/TARGET (seeds from
# tests/fuzz/seeds.sh); a crash, a time-out or a leak leaves its input there.
set -euo pipefail
# The comment above, from its usage line: the answer to -h and --help.
usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
cd "$(dirname "$0")/../.."
target=${1:?target: dispatch sql kmfs memorydb package protocol slate mp3 mp4 wav id3lib vcard}
seconds=${2:-60}
runs=${3:--1}
case "$target" in
  dispatch) program=dispatch_record_fuzz max_len=17354 ;;
  sql) program=sql_query_fuzz max_len=5000 ;;
  kmfs) program=kmfs_image_fuzz max_len=131072 ;;
  memorydb) program=memorydb_image_fuzz max_len=65536 ;;
  package) program=firmware_package_fuzz max_len=65536 ;;
  protocol) program=player_protocol_fuzz max_len=65536 ;;
  slate) program=slate_db_fuzz max_len=4096 ;;
  mp3 | mp4 | wav | id3lib) program=${target}_fuzz max_len=65536 ;;
  vcard) program=vcard_fuzz max_len=65536 ;;
  *)
    echo "tests/fuzz/fuzz.sh: unknown target $target" >&2
    usage >&2
    exit 2
    ;;
esac
out=build-fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -g -O1"
cmake -S . -B "$out" -G Ninja -Wno-dev \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DFERROW_TEST_SET=unit -DFERROW_BENCH=OFF >/dev/null
cmake --build "$out" -j"${FERROW_FUZZ_JOBS:-4}" --target fuzz_targets >/dev/null

corpus="$out/corpus/$target"
bash tests/fuzz/seeds.sh "$target" "$corpus" "$out"
cd "$corpus"
"../../tests/fuzz/$program" -max_total_time="$seconds" -runs="$runs" -max_len="$max_len" -rss_limit_mb=2048 \
  -timeout=10 -print_final_stats=1 .
