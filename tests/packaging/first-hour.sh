#!/usr/bin/env bash
# usage: tests/packaging/first-hour.sh BUILD_FOLDER first-hour|outcomes|console|tags|removal
# The README's first hour from the built tree, as a new user runs it, in a private world (settings, data,
# working folders, object names, a free port), and other checks of the installed programs:
#   first-hour.sh BUILD first-hour   install into a prefix, set up, start the demo Manager, connect, drop a
#                                    real MP3 and a FLAC, list, fetch the stream over HTTP, copy back
#   first-hour.sh BUILD outcomes     the command-line outcomes (words and exit statuses) of the tray tool,
#                                    the shell host, the launcher, Copy to Computer, tagtool and the set-up
#   first-hour.sh BUILD console      the Manager's console while a catalogue player is connected, browsed
#                                    and sent a song: no line of the device libraries unless asked for
#   first-hour.sh BUILD tags         a tagged MP3 dropped onto a player with a track database: its number,
#                                    year and genre on its web page, also after a reconnect
#   first-hour.sh BUILD removal      an installation, a Debian package built from the same folder, then the
#                                    README's removal: nothing of the installation left, nothing else gone
#   first-hour.sh BUILD vantrel      the README's route to the Vantrel edition: the test Manager serving it
#                                    on an emulated Oru Didi, its folders listed by the installed shell host;
#                                    another model refused with the model it needs
set -euo pipefail
# The comment above, from its usage line: the answer to -h and --help.
usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
source "$(dirname "$0")/../wait_until.sh"

build=$(cd "${1:?build folder}" && pwd)
mode=${2:?first-hour, outcomes, console, tags, removal or vantrel}
for tool in curl python3 lame flac; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
for file in manager/pemdok-fixture manager/demo/player.json tools/setup/ferrow-setup; do
  [ -e "$build/$file" ] || { echo "missing $build/$file"; exit 2; }
done

work=$(mktemp -d)
manager_pid=""
cleanup() {
  if [ -n "$manager_pid" ]; then kill "$manager_pid" 2>/dev/null || true; wait "$manager_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail=0
check() {  # name, condition (evaluated)
  if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi
}

export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export XDG_DATA_HOME="$work/data"
export FERROW_SETTINGS_ROOT="$work/settings" FERROW_NAME_PREFIX="firsthour$$"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# Step 1: the installation, programs on the PATH.
prefix="$work/prefix"
# (The lock keeps the installations of the build folder one at a time: each writes its manifest there.)
flock "$build/install.lock" cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
export PATH="$prefix/bin:$PATH"

# Runs a command and keeps its output (both streams) in $out and its exit status in $status.
run() {
  set +e
  out=$("$@" 2>&1 </dev/null)
  status=$?
  set -e
}

# The demo Manager on the demo's Oru Dovev, with the Manager's options.
start_demo_manager() {
  start_manager "$build/manager/demo/player.json" "$@"
}

# The Manager on the emulated players of a JSON file, with further environment variables (NAME=VALUE ...),
# then the Manager's options.
start_manager() {
  local players=$1
  shift
  local vars=()
  while [ $# -gt 0 ] && [[ "$1" == *=* ]]; do
    vars+=("$1")
    shift
  done
  # A new output file: the last Manager's lines are not this one's.
  rm -f "$work/manager.out"
  env FERROW_ORU_EMULATOR="$players" "${vars[@]}" "$build/manager/pemdok-fixture" "$@" >"$work/manager.out" 2>&1 </dev/null &
  manager_pid=$!
  demo_manager_up() { grep -qs "Manager is running" "$work/manager.out" || ! kill -0 "$manager_pid" 2>/dev/null; }
  wait_until 120 demo_manager_up && grep -q "Manager is running" "$work/manager.out" && return 0
  cat "$work/manager.out"
  echo "the demo Manager did not start"
  exit 1
}

stop_manager() {
  kill "$manager_pid"
  wait "$manager_pid" || true
  manager_pid=""
}

# Step 2: the set-up, with a port of its own and conversion on (the Dovev takes no FLAC).
setup() {
  ferrow-setup install --autostart >"$work/setup.log" 2>&1
  ferrow-setup set Gen_Tx_AutoCloseDialog --dword 1
  ferrow-setup set Xc2_On --dword 1
  ferrow-setup set Skr_PortF --dword "$port"
}

# A real MP3 and a FLAC of other songs than the demo track, made from it.
make_songs() {
  lame --quiet --decode "$build/manager/demo/one.mp3" "$work/tune.wav"
  lame --quiet --tt Song --ta Bo --tl Second --tn 3 --ty 2026 --tg Pop "$work/tune.wav" "$work/song.mp3"
  flac --silent -T TITLE=Tune -T ARTIST=Cy -T ALBUM=Third "$work/tune.wav" -o "$work/tune.flac"
}

if [ "$mode" = first-hour ]; then
  setup
  start_demo_manager
  run ferrow-tray Dovev connect
  check "connect: the outcome in words" '[ "$status" = 0 ] && [ "$out" = "Oru Dovev connected" ]'
  # The Manager writes its tray line once its connect has ended, which may be after the tool has seen
  # the player answer.
  check "the Manager's console says connected" \
    'wait_until 120 grep -q "Oru Dovev \[icon 201, connected\]" "$work/manager.out"'

  run ferrow-shell ls "/Internal Memory"
  check "ls: the demo track" '[ "$status" = 0 ] && grep -q "one.mp3" <<<"$out"'

  make_songs
  run ferrow-shell drop "/Internal Memory" "$work/song.mp3" "$work/tune.flac"
  check "drop: the transfer's summary line" '[ "$status" = 0 ] && grep -q "^2 sent, 0 skipped, 0 failed, 0 playlists made$" <<<"$out"'
  check "drop: the FLAC converted" 'grep -q "tune.flac: .*Vornishing to MP3" <<<"$out"'
  check "drop: no control dump, no open line" '! grep -q "^\[1088\]\|^open: " <<<"$out"'
  # The web pages list the tracks of the storage opened last, and name it.
  url="http://localhost:$port"
  run ferrow-shell ls "/Memory Card"
  check "ls: the empty card" '[ "$status" = 0 ] && grep -q "Memory is empty" <<<"$out"'
  curl -s -o "$work/card.html" "$url/tracks.html"
  check "tracks.html after the card: its name, no track" \
    'grep -q "Storage: Memory Card" "$work/card.html" && ! grep -q "/stream/" "$work/card.html"'
  run ferrow-shell ls "/Internal Memory"
  check "ls: the songs sent" '[ "$status" = 0 ] && grep -q "song.mp3" <<<"$out" && grep -q "tune.mp3" <<<"$out"'

  # Step 5: the track list links each track's audio; the song's stream is the file sent.
  curl -s -o "$work/tracks.html" "$url/tracks.html"
  check "tracks.html after the internal memory: its name, its three tracks" \
    'grep -q "Storage: Internal Memory" "$work/tracks.html" && [ "$(grep -c "/stream/" "$work/tracks.html")" = 3 ]'
  stream=$(grep -o '/stream/[^"]*' "$work/tracks.html" | grep -i "song" | head -1 || true)
  check "tracks.html links the song's stream" '[ -n "$stream" ]'
  # The Dovev, a flash player, keeps the song's title, artist and album (and no number, year or genre).
  curl -s -o "$work/track.html" "$url/track.html?larg1=$(cut -d/ -f3 <<<"$stream")"
  check "track.html: the song's title, artist and album" \
    'grep -q "<h2>Song</h2>" "$work/track.html" && grep -q ">Bo</a>" "$work/track.html" && grep -q ">Second</a>" "$work/track.html"'
  curl -s -D "$work/headers" -o "$work/streamed" "$url$stream"
  check "stream: 200" 'head -1 "$work/headers" | grep -q " 200 "'
  check "stream: audio/mpeg" 'grep -qi "^content-type: audio/mpeg" "$work/headers"'
  check "stream: the bytes sent" 'cmp -s "$work/streamed" "$work/song.mp3"'
  if [ "$mode" = first-hour ] && command -v ffprobe >/dev/null; then
    check "stream: plays (ffprobe)" 'ffprobe -v error "$work/streamed"'
  fi

  mkdir -p "$work/back" && echo "$work/back" >"$work/answers"
  run ferrow-shell --script "$work/answers" invoke "/Internal Memory" song.mp3 "Copy to Computer..."
  check "copy back: done ($status)" '[ "$status" = 0 ]'
  check "copy back: the song's bytes" 'cmp -s "$work/back/song.mp3" "$work/song.mp3"'

  # Step 3: the demo player keeps what it was sent across restarts, in the user's data folder, until the
  # demo Manager starts it afresh.
  stop_manager
  start_demo_manager
  run ferrow-tray Dovev connect
  run ferrow-shell ls "/Internal Memory"
  check "restart: the songs sent are still there" \
    '[ "$status" = 0 ] && grep -q "one.mp3" <<<"$out" && grep -q "song.mp3" <<<"$out" && grep -q "tune.mp3" <<<"$out"'
  check "restart: the kept player is private" '[ "$(stat -c %a "$XDG_DATA_HOME/ferrow/demo-player")" = 700 ]'
  stop_manager
  start_demo_manager --fresh-player
  run ferrow-tray Dovev connect
  run ferrow-shell ls "/Internal Memory"
  check "fresh start: the demo track alone" \
    '[ "$status" = 0 ] && grep -q "one.mp3" <<<"$out" && ! grep -q "song.mp3\|tune.mp3" <<<"$out"'
  exit $fail
fi

if [ "$mode" = removal ]; then
  command -v cpack >/dev/null && command -v dpkg-deb >/dev/null || { echo "skipped: no cpack or dpkg-deb"; exit 77; }
  setup
  ferrow-setup set Flm_Compensation --dword 3
  # A file of the user's own in the prefix stays.
  mkdir -p "$prefix/share/ferrow" && echo mine >"$prefix/share/ferrow/mine.txt"
  # The package is made from the same build folder after the installation (which rewrites the build
  # folder's manifest with the package's staged paths).
  flock "$build/install.lock" cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
  deb=$(ls "$work/package/"*.deb)
  check "package: recommends the desktop libraries" \
    'dpkg-deb -f "$deb" Recommends | grep -q "libgtk-3-0, libayatana-appindicator3-1, libnotify4"'
  check "package: holds no installation list" '! dpkg-deb -c "$deb" | grep -q install_manifest'
  list="$prefix/share/ferrow/install_manifest.txt"
  check "the installation's list: every line in the prefix, itself the last" \
    '! grep -qv "^$prefix/" "$list" && [ "$(tail -1 "$list")" = "$list" ] && [ "$(wc -l <"$list")" -gt 50 ]'
  # The README's removal.
  run ferrow-setup uninstall --purge
  check "uninstall --purge: done" '[ "$status" = 0 ] && [ ! -e "$FERROW_SETTINGS_ROOT" ] && [ ! -e "$XDG_CONFIG_HOME/autostart/pemdok.desktop" ]'
  xargs -d '\n' rm -f -- <"$list"
  check "removal: no file or link of the installation left" \
    '[ -z "$(find "$prefix" \( -type f -o -type l \) ! -name mine.txt)" ]'
  check "removal: the user's own file stays" '[ -f "$prefix/share/ferrow/mine.txt" ]'
  exit $fail
fi

if [ "$mode" = vantrel ]; then
  # As the README has it: the edition's settings, then the Manager of that edition on an Oru Didi.
  ferrow-setup --edition vantrelpw install >"$work/setup.log" 2>&1
  ferrow-setup --edition vantrelpw set Skr_PortF --dword "$port"
  echo '{ "players": [ { "path": "emu:1", "name": "Oru Didi" } ] }' >"$work/didi.json"
  start_manager "$work/didi.json" --edition vantrelpw
  run ferrow-shell --library vantrelpw ls /
  check "Vantrel: the installed library lists the player's folders" \
    '[ "$status" = 0 ] && grep -q "^Internal Memory" <<<"$out" && grep -q "^Open Vantrel Lottrel" <<<"$out"'
  stop_manager
  echo '{ "players": [ { "path": "emu:1", "name": "Oru Dovev" } ] }' >"$work/dovev.json"
  start_manager "$work/dovev.json" --edition vantrelpw
  run ferrow-shell --library vantrelpw ls /
  check "Vantrel: another model refused, the one it needs named" \
    '[ "$status" = 1 ] && grep -qF "The device currently connected is not a '"'"'Oru Didi'"'"'." <<<"$out"'
  exit $fail
fi

if [ "$mode" = tags ]; then
  setup
  make_songs
  # A catalogue player that keeps what it is sent, so that a new Manager reads the song from its catalogue.
  echo '{ "keep_state": "catalogue-player", "players": [ { "path": "emu:1", "product_id": "0x5220",
          "name": "Oru Zezuv" } ] }' >"$work/catalogue.json"
  start_manager "$work/catalogue.json"
  run ferrow-tray Zezuv connect
  # The installation's settings show the Flumera page's plug-in checks; one checked copies the plug-in
  # into the folder the installation named.
  printf 'page 7\nclick 1150\nok\n' >"$work/options"
  run ferrow-shell --script "$work/options" button / Options
  check "Options, Flumera: the plug-in checks shown" '[ "$status" = 0 ] && grep -q "\[1150\] check box \[ \] \"Vazevev 1\"" <<<"$out"'
  check "Options, Flumera: the plug-in copied" \
    '[ -f "$XDG_DATA_HOME/Tollwick Software/Pemmet Explorer/Plugins/ml_pemmetj1.so" ]'
  run ferrow-shell drop "/Audio Tracks" "$work/song.mp3"
  check "drop onto the catalogue player" '[ "$status" = 0 ] && grep -q "^1 sent, 0 skipped, 0 failed" <<<"$out"'
  url="http://localhost:$port"
  track=$(curl -s "$url/tracks.html" | grep -o 'track.html?larg1=[0-9]*' | head -1 || true)
  check "tracks.html lists the song" '[ -n "$track" ]'
  for when in "after the drop" "after a restart"; do
    curl -s -o "$work/track.html" "$url/$track"
    check "track.html $when: number, year and genre" \
      'grep -q "<dd>03</dd>" "$work/track.html" && grep -q "<dd>2026</dd>" "$work/track.html" && grep -q "<dd>Pop</dd>" "$work/track.html"'
    stop_manager
    start_manager "$work/catalogue.json"
    run ferrow-tray Zezuv connect
  done
  exit $fail
fi

if [ "$mode" = console ]; then
  setup
  make_songs
  # An Oru Zezuv, a catalogue player: its catalogue is read at the connect and written at a send.
  cat >"$work/zezuv.json" <<EOF
{ "players": [ { "path": "emu:1", "name": "Oru Zezuv", "product_id": "0x5220",
    "files": [ { "storage": 0, "fid": 16, "generation": 1, "codec": "mp3", "name": "one.mp3", "title": "One",
                 "artist": "Ann", "source": "First", "duration_ms": 200000, "size": 40000 } ] } ] }
EOF
  # The device libraries' lines: "<source>(<line>) : ..." and the catalogue's own.
  device_lines() { grep -E '^[^ ]+\([0-9]+\) : |^FID duration is ' "$work/manager.out" || true; }
  for log in "" 1; do
    start_manager "$work/zezuv.json" FERROW_DEVICE_LOG="$log"
    run ferrow-tray Zezuv connect
    check "connect (FERROW_DEVICE_LOG=$log)" '[ "$status" = 0 ]'
    run ferrow-shell ls "/Audio Tracks"
    check "ls (FERROW_DEVICE_LOG=$log)" '[ "$status" = 0 ] && grep -q "One" <<<"$out"'
    if [ -z "$log" ]; then
      # The README's drag, onto a folder such a player has: a playlist of the row's name.
      run ferrow-shell drag "/Audio Tracks" "Ann - First - 00 - One" /Playlists
      check "drag a row onto Playlists" '[ "$status" = 0 ] && grep -q "^Ann - First - 00 - One" <<<"$(ferrow-shell ls /Playlists)"'
    fi
    run ferrow-shell drop "/Audio Tracks" "$work/song.mp3"
    check "drop (FERROW_DEVICE_LOG=$log)" '[ "$status" = 0 ] && grep -q "^1 sent, 0 skipped, 0 failed" <<<"$out"'
    stop_manager
    if [ -z "$log" ]; then
      check "a run's console holds no line of the device libraries" '[ -z "$(device_lines)" ]'
    else
      check "FERROW_DEVICE_LOG=1: the catalogue's and the send's lines" \
        'grep -q "^FID duration is 200$" "$work/manager.out" && grep -q "Download took .*ms --> " "$work/manager.out"'
    fi
  done
  [ "$fail" = 0 ] || cat "$work/manager.out"
  exit $fail
fi

[ "$mode" = outcomes ] || { echo "unknown mode $mode"; exit 2; }
make_songs
lame --quiet --tt Other --ta Di --tl Fourth "$work/tune.wav" "$work/other.mp3"
touch "$work/empty.mp3"
# The desktop's opener: it notes what it was asked to open and finds no browser, as xdg-open on a
# console without one does.
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "$@" >>"%s"\necho "xdg-open: no method available for opening $1" >&2\nexit 3\n' \
  "$work/opened" >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"
echo "notes" >"$work/notes.txt"
# Copy to Computer of the demo track, the first line of an answers file naming the folder.
copy="ferrow-shell --script"
copy_args="invoke /Internal\\ Memory one.mp3 Copy\\ to\\ Computer..."
mkdir -p "$work/back"
echo "$work/none" >"$work/to-none"
echo "$work/notes.txt" >"$work/to-notes"
: >"$work/to-nothing"
echo /proc >"$work/to-proc"
# Why a file cannot be made in /proc, as the copy's line gives it: the error's code and words.
proc_error=$(python3 -c 'import os
try:
    open("/proc/one.mp3", "wb")
except OSError as e:
    print("0x%x: %s" % (0x80041000 + e.errno, os.strerror(e.errno)))')
echo "$work/back" >"$work/to-back"
# One case a line: a check name, the exit status expected, a text the output holds (="text": as a whole
# line; >text: as its last line; !text: the output does not hold it; several joined by &&), the command.
cases_before_install=(
  "tray icons before install|1|no model is installed|ferrow-tray icons"
  "set before install|1|run ferrow-setup install first|ferrow-setup set Xc2_On --dword 1"
  "tagtool: no such file|1|no such file|tagtool $work/none.mp3"
  "tagtool: not audio|1|not an audio file|tagtool $work/notes.txt"
  "launcher under its own name|2|under a launcher's name|ferrow-launcher $work/notes.txt"
  "set-up: an installation folder that is none|2|--install-dir /no/such/dir: no such folder|ferrow-setup install --install-dir /no/such/dir"
  "set-up: ... and nothing set up|1|no model is installed|ferrow-tray icons"
  "the demo Manager's help: its own name|0|usage: pemdok-fixture |$build/manager/pemdok-fixture --help"
  "the demo Manager's help: the emulated players' variable|0|FERROW_ORU_EMULATOR=FILE|$build/manager/pemdok-fixture --help"
)
cases_no_manager=(
  "shell: no Manager|1|Pemmet Manager is not running|ferrow-shell ls /"
  "shell: another edition's own Manager|1|Quorvix Manager is not running (start it: quodok)|ferrow-shell --library ferrow ls /"
  "orudevice: no vendor id set|3|no player is looked for on the USB: no USB vendor id is set|orudevice ls"
  "shell: a toolbar button needs no Manager, but its sheet a terminal|1|\"Pemmet Explorer Options\" was cancelled: it needs a terminal for its answers, or --script FILE.|ferrow-shell button / Options"
  "tray: no Manager|1|Pemmet Manager is not running|ferrow-tray Dovev connect"
  "launcher: no Manager, the plain reason|3|The transfer could not start: |ferrowcbim $work/notes.txt"
)
cases_manager=(
  "shell: no player connected|1|no player is connected|ferrow-shell ls /"
  "tray: a grayed item|1|\"Disconnect Oru Dovev\" is not available now|ferrow-tray Dovev disconnect"
  "tray: connect|0|Oru Dovev connected|ferrow-tray Dovev connect"
  "tray: connect again|1|\"Connect Oru Dovev\" is not available now|ferrow-tray Dovev connect"
  "tray: another model's icon|1|the player is an Oru Dovev, disconnected now|ferrow-tray Zezuv connect"
  "tray: connect after the other model|0|Oru Dovev connected|ferrow-tray Dovev connect"
  "tray: disconnect|0|Oru Dovev disconnected|ferrow-tray Dovev disconnect"
  "tray: connect again after it|0|Oru Dovev connected|ferrow-tray Dovev connect"
  "tray: browse with no browser to open the pages|1|ferrow-tray: no browser opened the pages of Pemmet Zintaro: the desktop's opener (xdg-open) ended with 3|ferrow-tray Dovev browse"
  "drop: no such file|1|no such file|ferrow-shell drop /Internal\\ Memory $work/none.mp3"
  "drop: a missing file and a real one: the real one sent, the missing one named|1|=ferrow-shell: no such file: $work/none.mp3 (not sent)&&>1 sent, 0 skipped, 0 failed, 0 playlists made|ferrow-shell drop /Internal\\ Memory $work/none.mp3 $work/other.mp3"
  "drop: nothing to send|1|not sent: the transfer could not start|ferrow-shell drop /Internal\\ Memory $work/empty.mp3"
  "drop: nothing to send, not said dropped|1|!dropped|ferrow-shell drop /Internal\\ Memory $work/empty.mp3"
  "drop: nothing to send with nobody to ask: the log named, not opened|1|No files found after path expansions.  The expansion log is |ferrow-shell drop /Internal\\ Memory $work/empty.mp3"
  "drop: sent, the outcome last|0|>1 sent, 0 skipped, 0 failed, 0 playlists made&&!dropped|ferrow-shell drop /Internal\\ Memory $work/song.mp3"
  "ls: no such folder, named with where it was looked for|1|=ferrow-shell: no folder Nope in /|ferrow-shell ls /Nope/Deeper"
  "ls: no such folder below a folder|1|=ferrow-shell: no folder x in /Internal Memory|ferrow-shell ls /Internal\\ Memory/x"
  "copy back: no such folder|1|Copy to Computer... copied nothing: there is no folder $work/none|$copy $work/to-none $copy_args"
  "copy back: not a folder|1|Copy to Computer... copied nothing: $work/notes.txt is not a folder|$copy $work/to-notes $copy_args"
  "copy back: no folder chosen|1|Copy to Computer... copied nothing: no folder was chosen|$copy $work/to-nothing $copy_args"
  "copy back: a folder it cannot write|1|Copy to Computer... came to nothing or failed.|$copy $work/to-proc $copy_args"
  "copy back: the reason of the failed copy|1|one.mp3: starting transfer...error ($proc_error).|$copy $work/to-proc $copy_args"
  "copy back: done|0|1 copied, 0 skipped, 0 failed|$copy $work/to-back $copy_args"
  "copy back: the question's line ends with the answer from the file|0|folder: $work/back&&!folder: == Transfer|$copy $work/to-back $copy_args"
)
holds() {  # the case's texts in $out, separated by &&
  local text rest=$1
  while [ -n "$rest" ]; do
    text=${rest%%&&*}
    [ "$text" = "$rest" ] && rest="" || rest=${rest#*&&}
    case "$text" in
      =*) grep -qxF -- "${text#=}" <<<"$out" ;;
      \>*) [ "$(tail -n 1 <<<"$out")" = "${text#>}" ] ;;
      !*) ! grep -qF -- "${text#!}" <<<"$out" ;;
      *) grep -qF -- "$text" <<<"$out" ;;
    esac || return 1
  done
}
run_cases() {
  local line name expected text command
  for line in "$@"; do
    IFS='|' read -r name expected text command <<<"$line"
    eval "run $command"
    check "$name (exit $status)" '[ "$status" = "$expected" ] && holds "$text"'
    [ "$status" = "$expected" ] && holds "$text" || echo "$out"
  done
}
run_cases "${cases_before_install[@]}"
setup
run_cases "${cases_no_manager[@]}"
start_demo_manager
run_cases "${cases_manager[@]}"
check "nothing was opened for a drop with nobody to ask" '! grep -qs _exlog "$work/opened"'
# The Manager stopped (Ctrl-Z): each tool says so at once, with its pid, instead of waiting on it (the
# time limit only ends a tool that would wait minutes).
kill -STOP "$manager_pid"
manager_stopped() { [ "$(sed 's/.*) //' "/proc/$manager_pid/stat" | cut -c1)" = T ]; }
wait_until 120 manager_stopped
stopped="Pemmet Manager (pid $manager_pid) does not answer: it is stopped (resume it with fg"
cases_stopped=(
  "shell: a stopped Manager|1|$stopped|timeout 120 ferrow-shell ls /"
  "shell: a stopped Manager, by model|1|$stopped|timeout 120 ferrow-shell --model Dovev ls /"
  "tray: a stopped Manager|1|$stopped|timeout 120 ferrow-tray Dovev disconnect"
  "tray: a stopped Manager's menu|1|$stopped|timeout 120 ferrow-tray menu Dovev"
)
run_cases "${cases_stopped[@]}"
kill -CONT "$manager_pid"
check "the box on another model's icon says the player is disconnected" \
  'grep -q "The .Oru Dovev. is disconnected now; an open folder window of it connects it again at once." "$work/manager.out"'
exit $fail
