#!/usr/bin/env bash
# usage: programs-load.sh LIST PROBE [-h | --help]
# Loads every program named in LIST (one path a line; those not built are passed over) with PROBE
# preloaded, which ends it once the loader has relocated it, and names each that cannot be loaded.
set -uo pipefail
# The comment above, from its usage line: the answer to -h and --help.
usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
[ $# -eq 2 ] || { usage >&2; exit 2; }
list=$1
probe=$2
[ -f "$probe" ] || { echo "no probe $probe" >&2; exit 2; }
loaded=0
failed=0
while IFS= read -r program; do
  [ -x "$program" ] || continue
  if error=$(LD_PRELOAD="$probe" "$program" </dev/null 2>&1 >/dev/null); then
    loaded=$((loaded + 1))
  else
    failed=$((failed + 1))
    echo "$program does not load: $error"
  fi
done <"$list"
echo "$loaded programs load, $failed do not"
[ "$failed" -eq 0 ] && [ "$loaded" -gt 0 ]
