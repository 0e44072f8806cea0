#!/usr/bin/env bash
# usage: tests/fuzz/smoke.sh PROGRAM KIND MAX_LEN BUILD [PROGRAMS_BUILD]
# The test run's check of one fuzz target: its seeds written afresh, then a second of fuzzing on them.
# PROGRAMS_BUILD holds the tools that write seeds (default BUILD).
# A crash, a time-out or a leak fails the test; the input is left in the corpus folder. One input takes
# milliseconds: its time-out (5 minutes) only ends an input that never ends, however busy the machine.
set -euo pipefail
# The comment above, from its usage line: the answer to -h and --help.
usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
program=$1
kind=$2
max_len=$3
build=$4
programs=${5:-$build}
corpus="$build/fuzz-smoke/$(basename "$program")"
rm -rf "$corpus"
bash "$(dirname "$0")/seeds.sh" "$kind" "$corpus" "$build" "$programs"
cd "$corpus"
exec "$program" -max_total_time=1 -timeout=300 -max_len="$max_len" -rss_limit_mb=2048 -print_final_stats=1 .
