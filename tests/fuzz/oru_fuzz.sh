#!/usr/bin/env bash
# usage: tests/fuzz/oru_fuzz.sh package|protocol [seconds] [runs]   (default 60 seconds, runs unlimited)
# The Oru library's firmware package and player protocol fuzz targets: tests/fuzz/fuzz.sh package or
# protocol for a bounded time.

# The comment above, from its usage line: the answer to -h and --help.
usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
exec "$(dirname "$0")/fuzz.sh" "$@"
