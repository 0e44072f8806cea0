#!/usr/bin/env bash
# usage: tests/web/chromium-seek.sh [BUILD_FOLDER]   (default: $FERROW_TEST_BIN, else ./build)
# A streamed track played and sought in headless Chromium: the Manager's test build serves a WAV made here
# as a track whose device copy is paced (it takes about four seconds); a test page in the Default skin
# loads it in an <audio> element, seeks by script to 80 % and asks for a byte range itself. The page must
# seek, the server must answer the range with 206 and Content-Range, and the device must make one copy
# only. Not run in CI (it installs Debian's chromium when missing).
set -euo pipefail
# The comment above, from its usage line: the answer to -h and --help.
usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
here=$(dirname "$0")
build="${1:-${FERROW_TEST_BIN:-build}}"
source "$here/manager-fixture.sh"
find_chromium

# 40 seconds of a 440 Hz tone, 22050 Hz mono 16-bit: about 1.7 MB.
python3 - "$work/tone.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(22050)
    w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / 22050))) for i in range(22050 * 40)))
PY
cat >"$work/device.json" <<JSON
{ "model": "Ruby One", "open": true, "capabilities": { "HasTrackDatabase": 1 },
  "tracks": [ { "id": 51, "artist": "Tone", "album": "Tests", "title": "A440", "tracknum": 1, "length": 40,
                "codec": "wav", "content_file": "$work/tone.wav" } ],
  "download": { "block": 65536, "interval_ms": 150, "log": "$work/copies.log" } }
JSON
touch "$work/copies.log"
start_manager "$build" "$work/device.json"

# The test page: a template of the skin, so the stream URL comes from the track's row.
cat >"$skins/Default/seektest.html" <<'PAGE'
<!DOCTYPE html><html><body>
<?loop(AUDIOSINGLE,51)?><audio id="a" preload="auto" src="<?print(stream_url)?>"></audio><?endloop?>
<p id="out">waiting</p>
<script>
const a = document.getElementById('a'), out = document.getElementById('out');
const report = [];
a.addEventListener('loadedmetadata', () => {
  report.push('duration ' + a.duration.toFixed(1));
  report.push('seekable ' + (a.seekable.length ? a.seekable.end(0).toFixed(1) : 'none'));
  a.currentTime = a.duration * 0.8;
});
a.addEventListener('seeked', async () => {
  report.push('seeked ' + a.currentTime.toFixed(1));
  const r = await fetch(a.src, { headers: { Range: 'bytes=1000-1999' } });
  const body = await r.arrayBuffer();
  report.push('range ' + r.status + ' ' + r.headers.get('Content-Range') + ' ' + body.byteLength);
  out.textContent = report.join('; ');
});
a.addEventListener('error', () => { out.textContent = 'error ' + (a.error && a.error.code); });
</script></body></html>
PAGE

dom=$("$browser" "${chromium_flags[@]}" --autoplay-policy=no-user-gesture-required --virtual-time-budget=20000 \
  --dump-dom "$url/seektest.html" 2>"$work/console")
result=$(sed -n 's/.*<p id="out">\(.*\)<\/p>.*/\1/p' <<<"$dom")
echo "page: $result"
fail=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi; }
check "the track has its length" '[[ "$result" == *"duration 40.0"* ]]'
check "the whole track is seekable" '[[ "$result" == *"seekable 40.0"* ]]'
check "the element sought to 32 s" '[[ "$result" == *"seeked 32.0"* ]]'
check "the server answered the range with 206" '[[ "$result" == *"range 206 bytes 1000-1999/"*" 1000"* ]]'
check "one device copy for every request ($(wc -l <"$work/copies.log"))" '[ "$(wc -l <"$work/copies.log")" -eq 1 ]'
exit $fail
