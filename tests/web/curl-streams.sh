#!/usr/bin/env bash
# usage: tests/web/curl-streams.sh [BUILD_FOLDER]   (default: $FERROW_TEST_BIN, else ./build)
# Data downloads and audio streams of the Manager's test build (pemdok-fixture) serving the in-memory
# device, checked with curl: attachment names and sizes, a stream that flows while the device's copy is
# still written, byte ranges, HEAD without a copy, two requests sharing one copy, a client that goes away,
# and a data name that tries to add a header line.
set -euo pipefail
# The comment above, from its usage line: the answer to -h and --help.
usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
source "$(dirname "$0")/../wait_until.sh"

build="${1:-${FERROW_TEST_BIN:-build}}"
manager="$build/manager/pemdok-fixture"
setup="$build/tools/setup/ferrow-setup"
for program in "$manager" "$setup"; do
  [ -x "$program" ] || { echo "missing $program"; exit 2; }
done
for tool in curl python3; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done

work=$(mktemp -d)
manager_pid=""
curl_pids=()
cleanup() {
  for pid in "${curl_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "$manager_pid" ]; then kill "$manager_pid" 2>/dev/null || true; wait "$manager_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail=0
check() {  # name, condition (evaluated)
  if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi
}

# A private world for the Manager: settings, working folders, object names, a port of its own.
export FERROW_SETTINGS_ROOT="$work/settings" XDG_CACHE_HOME="$work/cache" FERROW_NAME_PREFIX="curlstreams$$"
port=$(python3 "$(dirname "$0")/../free_port.py")
"$setup" --edition pemdok install --data-dir "$work/data" >/dev/null
"$setup" --edition pemdok set Skr_PortF --dword "$port"

# Tracks 21 (1 MB) and 23 (32 MB) of pattern bytes and 22 of given text; ids 24 to 26 go to the roots,
# so the data files are 27 and 28. Copies write 32 KB every 20 ms, and wait at 500000 bytes while the
# release file is missing (until the test has seen a stream flow, and while it counts threads).
cat >"$work/device.json" <<JSON
{ "model": "Ruby One", "open": true, "capabilities": { "HasTrackDatabase": 1 },
  "tracks": [ { "id": 21, "artist": "Ann", "album": "Best", "title": "One", "tracknum": 1, "codec": "mp3", "size": 1000000 },
              { "id": 22, "artist": "Bo", "album": "Live", "title": "Two", "codec": "ogg", "content": "0123456789" },
              { "id": 23, "artist": "Cy", "album": "Long", "title": "Three", "codec": "mp3", "size": 32000000 } ],
  "data": [ { "name": "Report.PDF", "content": "%PDF-1.4 report" },
            { "name": "evil\r\nSet-Cookie: a=b.txt", "content": "evil" } ],
  "download": { "block": 32768, "interval_ms": 20, "log": "$work/copies.log",
                "hold_at": 500000, "release": "$work/release" } }
JSON
touch "$work/copies.log"
copies() { wc -l <"$work/copies.log"; }
pattern() {  # the bytes the device writes for item $1 of size $2
  python3 -c 'import sys; n, s = int(sys.argv[1]), int(sys.argv[2]); sys.stdout.buffer.write(bytes((i * 31 + n * 7) % 251 for i in range(s)))' "$1" "$2"
}
pattern 21 1000000 >"$work/21.expected"

FERROW_MANAGER_FIXTURE="$work/device.json" "$manager" >"$work/manager.out" 2>&1 &
manager_pid=$!
url="http://127.0.0.1:$port"
wait_until 120 curl -s -o /dev/null "$url/stream/22/x.ogg" || true
rushcast=$(find "$work/cache" -type d -name rushcast | head -1)
[ -n "$rushcast" ] || { cat "$work/manager.out"; echo "the Manager did not start"; exit 1; }
header() { grep -i "^$1:" "$2" | tr -d '\r' | sed 's/^[^:]*: *//'; }

# A data file downloads with its attachment name and size.
curl -s -D "$work/h" -o "$work/b" "$url/data/27/Report.PDF"
check "data: status 200" '[ "$(head -1 "$work/h" | tr -d "\r")" = "HTTP/1.1 200 OK" ]'
check "data: attachment name" '[ "$(header Content-Disposition "$work/h")" = "attachment; filename=\"Report.PDF\"" ]'
check "data: size" '[ "$(header Content-Length "$work/h")" = 15 ] && [ "$(cat "$work/b")" = "%PDF-1.4 report" ]'

# A track streams while the device's copy is still written.
before=$(copies)
curl -s -N -o "$work/stream" "$url/stream/21/Any%20Name.mp3" & curl_pids+=($!)
wait_until 120 test -s "$work/stream" || true
received=$(stat -c %s "$work/stream"); copied=$(stat -c %s "$rushcast/21.mp3" 2>/dev/null || echo 0)
check "stream: bytes arrive while the copy is written ($received received, $copied of 1000000 copied)" \
  '[ "$received" -gt 0 ] && [ "$copied" -lt 1000000 ]'
touch "$work/release"
wait "${curl_pids[-1]}"
check "stream: the whole track" 'cmp -s "$work/stream" "$work/21.expected"'
check "stream: one copy" '[ $(( $(copies) - before )) -eq 1 ]'

# Ranges.
curl -s -D "$work/h" -o "$work/b" -H "Range: bytes=1000-" "$url/stream/21/a.mp3"
check "range 1000-: 206" '[ "$(head -1 "$work/h" | tr -d "\r")" = "HTTP/1.1 206 Partial Content" ]'
check "range 1000-: the bytes from 1000" 'cmp -s "$work/b" <(tail -c +1001 "$work/21.expected")'
check "range 1000-: Content-Range" '[ "$(header Content-Range "$work/h")" = "bytes 1000-999999/1000000" ]'
curl -s -D "$work/h" -o "$work/b" -H "Range: bytes=0-99" "$url/stream/21/a.mp3"
check "range 0-99: exactly 100 bytes" '[ "$(stat -c %s "$work/b")" = 100 ] && cmp -s "$work/b" <(head -c 100 "$work/21.expected")'
curl -s -D "$work/h" -o /dev/null -H "Range: bytes=1000000-" "$url/stream/21/a.mp3"
check "range past the end: 416" '[ "$(head -1 "$work/h" | tr -d "\r")" = "HTTP/1.1 416 Range Not Satisfiable" ] && [ "$(header Content-Range "$work/h")" = "bytes */1000000" ]'
curl -s -D "$work/h" -o "$work/b" -A "RealMedia Player/1.0" -H "Range: bytes=1000-" "$url/stream/21/a.mp3"
check "RealMedia: the whole item" '[ "$(head -1 "$work/h" | tr -d "\r")" = "HTTP/1.1 200 OK" ] && cmp -s "$work/b" "$work/21.expected" && ! grep -qi "^Content-Range" "$work/h"'

# HEAD starts no copy.
before=$(copies)
curl -s -I -o "$work/h" "$url/stream/21/a.mp3"
check "HEAD: headers with the size, no copy" '[ "$(header Content-Length "$work/h")" = 1000000 ] && [ "$(copies)" = "$before" ]'

# Two requests at once share one copy.
before=$(copies)
curl -s -o "$work/s1" "$url/stream/21/a.mp3" & p1=$!
curl -s -o "$work/s2" -H "Range: bytes=500000-" "$url/stream/21/b.mp3" & p2=$!
curl_pids+=("$p1" "$p2")
wait "$p1" "$p2"
check "two requests: one copy" '[ $(( $(copies) - before )) -eq 1 ]'
check "two requests: both complete" 'cmp -s "$work/s1" "$work/21.expected" && cmp -s "$work/s2" <(tail -c +500001 "$work/21.expected")'

# A client that goes away frees its connection's thread, while the copy it started runs on: held at
# 500000 bytes (its release file gone) until the end, so that it still runs when the threads are counted.
threads() { ls "/proc/$manager_pid/task" | wc -l; }
# Idle connection threads end 5 s after their last request: counted before that, one would make the check
# below less strict (a slow machine can only do that, never fail it).
sleep 6
rm -f "$work/release"
baseline=$(threads)
curl -s -N -o "$work/gone" "$url/stream/23/long.mp3" & gone_pid=$!
curl_pids+=("$gone_pid")
# Its bytes flow (the copy has begun); then the client goes, and the connection's thread must go.
wait_until 120 test -s "$work/gone" || true
kill "$gone_pid" 2>/dev/null || true
wait "$gone_pid" 2>/dev/null || true
connection_gone() { [ "$(threads)" -le $((baseline + 1)) ]; }
wait_until 120 connection_gone || true
copied=$(stat -c %s "$rushcast/23.mp3" 2>/dev/null || echo 0)
check "gone client: only the copy's worker is left ($(threads) threads, $baseline before; copy at $copied)" \
  '[ "$(threads)" -le $((baseline + 1)) ] && [ "$copied" -gt 0 ] && [ "$copied" -lt 32000000 ]'
touch "$work/release"

# A data name that tries to add a header line.
for path in "/data/28/evil%0D%0ASet-Cookie:%20a=b.txt" "/stream/28/x.txt"; do
  curl -s -D "$work/h" -o "$work/b" "$url$path"
  check "header injection through $path is neutralised" '! grep -qi "^Set-Cookie" "$work/h" && grep -q "filename=\"evilSet-Cookie: a=b.txt\"" "$work/h" && [ "$(cat "$work/b")" = evil ]'
done

exit $fail
