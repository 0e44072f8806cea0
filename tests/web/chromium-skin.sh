#!/usr/bin/env bash
# usage: tests/web/chromium-skin.sh [BUILD_FOLDER]   (default: $FERROW_TEST_BIN, else ./build)
# Loads a small test skin from a running skin page server in headless Chromium and checks the rendered
# page; also checks a few answers with curl. Not run in CI (it installs Debian's chromium when missing).
set -euo pipefail
# The comment above, from its usage line: the answer to -h and --help.
usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
source "$(dirname "$0")/../wait_until.sh"

build="${1:-${FERROW_TEST_BIN:-build}}"
server="$build/tests/manager/web/skin_test_server"
[ -x "$server" ] || { echo "missing $server (build the skin_test_server target)"; exit 2; }

browser=$(command -v chromium || true)
if [ -z "$browser" ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends chromium >/dev/null
  browser=$(command -v chromium)
fi

work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/data/skins/Default/css"
cat >"$work/data/skins/Default/index.html" <<'PAGE'
<html><head><link rel="stylesheet" href="/css/site.css"></head><body>
<p id="dev">Player: <?print(devname)?> of <?print(devowner)?></p>
<?if(greeting)?><p id="greet"><?print(greeting)?></p><?else?><p id="greet">no greeting</p><?endif?>
<script>document.title = 'rendered ' + document.getElementById('dev').textContent.length;</script>
</body></html>
PAGE
printf 'body { color: red }' >"$work/data/skins/Default/css/site.css"
cat >"$work/device.json" <<'JSON'
{ "model": "Ruby One", "owner": "Ann & Bo", "total_capacity": 1048576, "open": true }
JSON

"$server" "$work/data" "$work/device.json" >"$work/server.out" 2>&1 &
server_pid=$!
wait_until 120 grep -q '^port ' "$work/server.out" || true
port=$(sed -n 's/^port //p' "$work/server.out")
[ -n "$port" ] || { cat "$work/server.out"; echo "server did not start"; exit 1; }
url="http://127.0.0.1:$port"

fail=0
check() {  # name, haystack, needle
  if grep -qF -- "$3" <<<"$2"; then echo "ok   $1"; else echo "FAIL $1"; echo "$2" | head -20; fail=1; fi
}

dom=$("$browser" --headless --no-sandbox --disable-gpu --user-data-dir="$work/profile" \
  --virtual-time-budget=3000 --dump-dom "$url/?greeting=%3Chello%3E" 2>/dev/null)
check "chromium renders the template" "$dom" 'Player: Ruby One of Ann &amp; Bo'
check "chromium shows the escaped query" "$dom" '<p id="greet">&lt;hello&gt;</p>'
check "chromium ran the page script" "$dom" '<title>rendered 28</title>'

check "curl: css with its length" "$(curl -si "$url/css/site.css")" 'Content-Length: 19'
check "curl: upper-case name is static" "$(curl -s "$url/INDEX.HTML")" '<?print(devname)?>'
check "curl: newskin outside the skins folder is ignored" "$(curl -s "$url/?newskin=../x")" 'Player: Ruby One'

exit $fail
