#!/usr/bin/env bash
# usage: tests/web/chromium-default-skin.sh [BUILD_FOLDER] [SCREENSHOT_FOLDER]
#   (default: $FERROW_TEST_BIN, else ./build; BUILD_FOLDER/screenshots)
# The shipped Default skin, served by the Manager's test build over a fixture library, in headless
# Chromium: every page renders the library without a console error, every picture and style sheet the pages
# use is served, and the home, album and queue pages are saved as screenshots (desktop and phone width).
# Not run in CI (it installs Debian's chromium when missing).
set -euo pipefail
# The comment above, from its usage line: the answer to -h and --help.
usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
here=$(dirname "$0")
build="${1:-${FERROW_TEST_BIN:-build}}"
shots="${2:-$build/screenshots}"
source "$here/manager-fixture.sh"
find_chromium
mkdir -p "$shots"

cat >"$work/device.json" <<'JSON'
{ "model": "Ruby One", "owner": "Ann & Bo", "firmware_version": "2.1", "total_capacity": 4194304,
  "total_free": 1572864, "open": true, "volume": 70, "capabilities": { "HasTrackDatabase": 1 },
  "tracks": [
    { "id": 41, "artist": "Ann <A>", "album": "Best & Last", "title": "Morning", "tracknum": 1, "length": 201, "year": 2004, "genre": "Pop", "codec": "mp3", "size": 3215000 },
    { "id": 42, "artist": "Ann <A>", "album": "Best & Last", "title": "Noon", "tracknum": 2, "length": 184, "year": 2004, "genre": "Pop", "codec": "mp3", "size": 2944000 },
    { "id": 43, "artist": "Ann <A>", "album": "Best & Last", "title": "Night", "tracknum": 3, "length": 245, "year": 2004, "genre": "Pop", "codec": "mp3", "size": 3920000 },
    { "id": 44, "artist": "Bo", "album": "Live at the Hall", "title": "Opening", "tracknum": 1, "length": 320, "genre": "Jazz", "codec": "ogg", "size": 5120000 },
    { "id": 45, "artist": "Bo", "album": "Live at the Hall", "title": "Encore", "tracknum": 2, "length": 280, "genre": "Jazz", "codec": "ogg", "size": 4480000 }
  ],
  "data": [ { "name": "docs", "children": [ { "name": "notes & plans.txt", "content": "notes" } ] }, { "name": "manual.pdf", "size": 120000 } ],
  "playlists": [ { "name": "Road trip", "tracks": [ 44, 41, 43 ] } ],
  "queue": [ 41, 44, 42 ], "queue_position": 1
}
JSON
start_manager "$build" "$work/device.json"
album="/album.html?larg1=Best%20|amp|%20Last&larg2=Ann%20%3CA%3E"

fail=0
check() {  # name, haystack, needle
  if grep -qF -- "$3" <<<"$2"; then echo "ok   $1"; else echo "FAIL $1"; echo "$2" | head -40; fail=1; fi
}
render() {  # url -> the DOM; console messages go to $work/console
  "$browser" "${chromium_flags[@]}" --enable-logging=stderr --v=0 --virtual-time-budget=3000 \
    --dump-dom "$url$1" 2>"$work/console"
}
no_errors() {  # page name
  if grep -E "CONSOLE|Uncaught|Failed to load resource|ERR_" "$work/console" | grep -v "dbus\|gcm\|viz\|gpu" >"$work/errors"; then
    echo "FAIL $1: console errors"; cat "$work/errors"; fail=1
  else
    echo "ok   $1: no console errors"
  fi
}

declare -A expect=(
  ["/"]="Ann &amp; Bo"
  ["/artists.html"]="Ann &lt;A&gt;"
  ["/artist.html?larg1=Bo"]="Live at the Hall"
  ["/albums.html"]="Best &amp; Last"
  ["$album"]="Ann &lt;A&gt; - Best &amp; Last - 03 - Night"
  ["/tracks.html"]="Bo - Live at the Hall - 02 - Encore"
  ["/track.html?larg1=44"]="<audio controls=\"\" preload=\"none\" src=\"/stream/44/Bo%20-%20Live%20at%20the%20Hall%20-%2001%20-%20Opening.ogg\">"
  ["/playlists.html"]="Road trip"
  ["/data.html"]="manual.pdf"
  ["/queue.html"]="q_current"
  ["/search.html?ltype=SEARCH&larg1=quick&larg2=Hall"]="Bo - Live at the Hall - 01 - Opening"
  ["/skins.html"]="in use"
)
for page in "${!expect[@]}"; do
  dom=$(render "$page")
  check "renders $page" "$dom" "${expect[$page]}"
  no_errors "$page"
  grep -oE '(src|href)="/[^"?]*\.(png|css)"' <<<"$dom" | sed 's/^[a-z]*="//; s/"$//' >>"$work/files"
done
# Chromium does not log a picture that fails to load: every style sheet and picture the pages use is there.
for file in $(sort -u "$work/files"); do
  if curl -sf -o /dev/null "$url$file"; then echo "ok   $file is served"; else echo "FAIL $file is missing"; fail=1; fi
done

for size in "1200,900 desktop" "390,844 phone"; do
  set -- $size
  for page in "home /" "album $album" "queue /queue.html"; do
    name=${page%% *}; path=${page#* }
    "$browser" "${chromium_flags[@]}" --hide-scrollbars --window-size="$1" --virtual-time-budget=3000 \
      --screenshot="$shots/$name-$2.png" "$url$path" 2>/dev/null
    if [ -s "$shots/$name-$2.png" ]; then echo "ok   screenshot $shots/$name-$2.png"; else echo "FAIL screenshot $name-$2"; fail=1; fi
  done
done
exit $fail
