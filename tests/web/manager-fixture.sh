# Sourced by the browser scripts: starts the Manager's test build (pemdok-fixture) in a private world
# (settings, working folders, object names, a free port) with the Default skin in its skins folder.
#   start_manager <build folder> <device fixture JSON file>
# Sets: work (a temporary folder, removed at exit), url, manager_pid, skins (the skins folder).
# Needs python3 (free port) and curl.

source "$(dirname "${BASH_SOURCE[0]}")/../wait_until.sh"

work=$(mktemp -d)
manager_pid=""
cleanup_manager() {
  if [ -n "$manager_pid" ]; then kill "$manager_pid" 2>/dev/null || true; wait "$manager_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup_manager EXIT

find_chromium() {
  browser=$(command -v chromium || true)
  if [ -z "$browser" ]; then
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends chromium >/dev/null
    browser=$(command -v chromium)
  fi
  # The flags this machine's closed network needs; a new profile each run.
  chromium_flags=(--headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking
                  --disable-component-update --disable-sync --user-data-dir="$work/profile")
}

start_manager() {
  local build=$1 fixture=$2
  local manager="$build/manager/pemdok-fixture" setup="$build/tools/setup/ferrow-setup"
  for program in "$manager" "$setup"; do
    [ -x "$program" ] || { echo "missing $program"; exit 2; }
  done
  export FERROW_SETTINGS_ROOT="$work/settings" XDG_CACHE_HOME="$work/cache" FERROW_NAME_PREFIX="browser$$"
  local port
  port=$(python3 "$(dirname "$0")/../free_port.py")
  "$setup" --edition pemdok install --data-dir "$work/data" >/dev/null
  "$setup" --edition pemdok set Skr_PortF --dword "$port"
  skins="$work/data/skins"
  [ -f "$skins/Default/index.html" ] || { echo "ferrow-setup did not place the Default skin"; exit 1; }
  FERROW_MANAGER_FIXTURE="$fixture" "$manager" >"$work/manager.out" 2>&1 &
  manager_pid=$!
  url="http://127.0.0.1:$port"
  wait_until 120 curl -s -o /dev/null "$url/style.css" && return 0
  cat "$work/manager.out"
  echo "the Manager did not start"
  exit 1
}
