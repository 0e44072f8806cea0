#!/usr/bin/env bash
# usage: tests/fuzz/tags_fuzz.sh [mp3|mp4|wav|id3lib|all] [seconds]   (default: all, 60 seconds each)
# The tag reader fuzz targets (tests/fuzz/fuzz.sh), one or all of them for a bounded time each.
# id3lib and TagLib are the system's libraries (not instrumented); the MP3 target reaches id3lib only
# through the reader's rebuilt tags, and the id3lib target hands every input to id3lib that way.
set -euo pipefail
# The comment above, from its usage line: the answer to -h and --help.
usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
which=${1:-all}
seconds=${2:-60}
for reader in mp3 mp4 wav id3lib; do
  if [ "$which" = all ] || [ "$which" = "$reader" ]; then
    echo "== $reader: $seconds s"
    "$(dirname "$0")/fuzz.sh" "$reader" "$seconds"
  fi
done
