#!/usr/bin/env bash
# usage: tests/fuzz/dispatch_fuzz.sh [seconds]   (default 60)
# The request dispatcher's fuzz target: tests/fuzz/fuzz.sh dispatch for a bounded time.

# The comment above, from its usage line: the answer to -h and --help.
usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
exec "$(dirname "$0")/fuzz.sh" dispatch "$@"
