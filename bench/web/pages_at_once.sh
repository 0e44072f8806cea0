#!/usr/bin/env bash
# usage: bench/web/pages_at_once.sh [TRACKS [PAGES [BUILD]]] [-h | --help]   (defaults: 3000 64 build)
# Asks the Manager's test build (pemdok-fixture) for the Default skin's track page PAGES times at once, on
# a player of TRACKS tracks, and prints the HTTP statuses, the pages that did not come whole, the wall
# time and the Manager's peak and final memory (VmHWM, VmRSS).
# Needs python3 and curl; the Manager runs in a temporary folder of its own and is stopped at the end.

set -euo pipefail
# The comment above, from its usage line: the answer to -h and --help.
usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
tracks="${1:-3000}"
pages="${2:-64}"
build=$(cd "${3:-build}" && pwd)
manager="$build/manager/pemdok-fixture" setup="$build/tools/setup/ferrow-setup"
for program in "$manager" "$setup"; do
  [ -x "$program" ] || { echo "missing $program" >&2; exit 2; }
done
work=$(mktemp -d)
manager_pid=""
cleanup() {
  if [ -n "$manager_pid" ]; then kill "$manager_pid" 2>/dev/null || true; wait "$manager_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The player: tracks with every field a track page shows.
python3 - "$tracks" >"$work/player.json" <<'PY'
import json, sys
n = int(sys.argv[1])
genres = ["Rock", "Pop", "Jazz", "Blues", "Classical", "Folk"]
tracks = [{"id": i + 1, "artist": "Artist %d" % (i % 500), "album": "Album %d" % (i % 1005),
           "title": "Title %d of the day" % (i * 7919 % n), "genre": genres[i % 6], "tracknum": 1 + i % 14,
           "year": 1960 + i % 61, "length": 60 + i * 37 % 400, "bitrate": 128 + 32 * (i % 3),
           "samplerate": 44100, "size": 1000000 + i * 13, "codec": "wma" if i % 4 == 0 else "mp3"}
          for i in range(n)]
print(json.dumps({"model": "Dovev", "device_id": "DEV-1", "total_capacity": 40960000, "total_free": 2048000,
                  "open": True, "capabilities": {"HasTrackDatabase": 1, "HasAudioTracks": 1}, "tracks": tracks}))
PY

export FERROW_SETTINGS_ROOT="$work/settings" XDG_CACHE_HOME="$work/cache" FERROW_NAME_PREFIX="pages$$"
port=$(python3 "$here/../../tests/free_port.py")
"$setup" --edition pemdok install --data-dir "$work/data" >/dev/null
"$setup" --edition pemdok set Skr_PortF --dword "$port"
FERROW_MANAGER_FIXTURE="$work/player.json" "$manager" >"$work/manager.out" 2>&1 &
manager_pid=$!
url="http://127.0.0.1:$port"
for _ in $(seq 600); do
  curl -s -o /dev/null "$url/style.css" && break
  kill -0 "$manager_pid" 2>/dev/null || { cat "$work/manager.out" >&2; echo "the Manager ended" >&2; exit 1; }
  sleep 0.1
done
memory() { grep -E "VmHWM|VmRSS" "/proc/$manager_pid/status" | tr -s ' \t\n' ' '; }

curl -s -o "$work/alone" -w "one page alone: HTTP %{http_code}, %{size_download} bytes, %{time_total} s\n" "$url/tracks.html"
echo "memory after it: $(memory)"
start=$(date +%s%N)
clients=()
for i in $(seq "$pages"); do
  curl -s -o "$work/page$i" -w "%{http_code}\n" "$url/tracks.html" >"$work/status$i" &
  clients+=($!)
done
wait "${clients[@]}" || true
end=$(date +%s%N)
short=0
for i in $(seq "$pages"); do cmp -s "$work/alone" "$work/page$i" || short=$((short + 1)); done
echo "$pages pages at once ($tracks tracks): HTTP $(cat "$work"/status* | sort | uniq -c | tr -s ' \n' ' ')," \
     "$short not the whole page, $(((end - start) / 1000000)) ms"
echo "memory after them: $(memory)"
