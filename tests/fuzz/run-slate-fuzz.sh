#!/bin/sh
# Builds the Slate catalogue fuzz target with clang's libFuzzer (and ASan/UBSan) and runs it for a bounded
# time. Usage: tests/fuzz/run-slate-fuzz.sh [seconds, default 60] [work folder]
# Not part of CI. Findings (crash-*, leak-*, timeout-*) are left in the work folder.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
work=${2:-"$root/build-fuzz/slate"}
mkdir -p "$work/corpus"
cxx=${CLANGXX:-clang++}
sources="$root/orulib/base/log.cpp $root/orulib/base/text_format.cpp $root/orulib/base/text_utf.cpp \
 $root/orulib/base/text_misc.cpp $root/orulib/base/collation.cpp $root/orulib/device/record.cpp \
 $root/orulib/channels/slatedb/slate_image.cpp $root/orulib/channels/slatedb/slate_model.cpp \
 $root/orulib/channels/slatedb/slate_database.cpp"
flags="-std=c++20 -O1 -g -I$root -I$root/tests"
# shellcheck disable=SC2086
$cxx $flags $sources "$root/tests/fuzz/slate_db_seeds.cpp" -o "$work/seeds"
"$work/seeds" "$work/corpus"
# shellcheck disable=SC2086
$cxx $flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined $sources \
  "$root/tests/fuzz/slate_db_fuzz.cpp" -o "$work/slate_db_fuzz"
cd "$work"
./slate_db_fuzz -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 corpus
