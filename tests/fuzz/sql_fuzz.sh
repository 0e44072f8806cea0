#!/usr/bin/env bash
# Builds the SQL parser and query engine fuzz target with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for a bounded time.
#   tests/fuzz/sql_fuzz.sh [seconds]   (default 60)
# Build and corpus go to build-fuzz-sql/ in the repository; a crash leaves its input there.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
out=build-fuzz-sql
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -g -O1"

cmake -S . -B "$out" -G Ninja -Wno-dev \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DFERROW_TESTS=OFF -DFERROW_BENCH=OFF -DFERROW_PRODUCT=OFF >/dev/null
cmake --build "$out" --target testsupport sqlparser >/dev/null

libs="$out/testsupport/libtestsupport.a $out/core/libcore.a $out/sqlparser/libsqlparser.a $out/compat/libcompat.a"
clang++ -std=c++20 $flags -fsanitize=fuzzer -I. -I"$out/generated" tests/fuzz/sql_query_fuzz.cpp $libs \
  -lpthread -o "$out/sql_query_fuzz"

# Seeds: statements of every clause and operator.
mkdir -p "$out/corpus"
i=0
while IFS= read -r line; do
  printf '%s' "$line" > "$out/corpus/seed-$i"
  i=$((i + 1))
done <<'SEEDS'
SELECT DISTINCT artist AS a, length / 60 + 1 FROM audio WHERE artist ? 'beat' AND year >= 1990 OR genre IS NOT NULL ORDER BY a DESC, year
SELECT * FROM audio, plitem WHERE audio.id = plitem.aid AND plitem.pos > 0 ORDER BY audio.title
SELECT count(*) FROM data WHERE name # 'x' GROUP BY data.name HAVING size > 1;
SELECT name, id FROM playlist WHERE NOT name = 'p' OR (id - 1) * 2 <> 0 AND name LIKE 'p%'
DELETE FROM audio WHERE id = 1
SEEDS
cd "$out"
./sql_query_fuzz -max_total_time="$seconds" -max_len=5000 -rss_limit_mb=2048 -timeout=10 corpus
