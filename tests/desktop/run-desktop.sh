#!/usr/bin/env bash
# usage: tests/desktop/run-desktop.sh BUILD_FOLDER SCENARIO.py [ARGUMENTS...]
# Runs one desktop scenario (SCENARIO.py of tests/desktop) under a private X server (Xvfb) and a private
# session bus. Exit 77 (skipped) when the desktop tools are missing.
#
# The X server picks its own display number and says it when it is ready (-displayfd), so scenarios
# that run at once never race for a number and none starts before its server; only clients with the
# run's own cookie may connect.
set -u
# The comment above, from its usage line: the answer to -h and --help.
usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
build=$1 scenario=$2
python=/usr/bin/python3
for tool in Xvfb xauth mcookie dbus-run-session "$python"; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
"$python" -c 'import dbus, gi; gi.require_version("Atspi", "2.0"); gi.require_version("Gdk", "3.0")' 2>/dev/null ||
  { echo "skipped: python3-dbus, gir1.2-atspi-2.0 or gir1.2-gtk-3.0 missing"; exit 77; }
# A drag lets go once the cursor is the one of an accepted drop: the cursors need their names.
[ -e /usr/share/icons/Adwaita/cursors/dnd-copy ] || { echo "skipped: adwaita-icon-theme (named cursors) missing"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/desktop-x.XXXXXX")
server=
finish() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

# The server reads every cookie of its file; the clients' file names the display once it is known.
cookie=$(mcookie)
: >"$work/server"
: >"$work/client"
xauth -q -f "$work/server" add :0 . "$cookie"
mkfifo "$work/display"
Xvfb -displayfd 3 -auth "$work/server" -nolisten tcp -screen 0 1280x800x24 3>"$work/display" 2>"$work/xvfb.log" &
server=$!
if ! read -r number <"$work/display" || [ -z "$number" ]; then
  echo "the X server did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number" XAUTHORITY="$work/client"
xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"

unset WAYLAND_DISPLAY
export GTK_A11Y=atspi NO_AT_BRIDGE=0 GDK_BACKEND=x11 PYTHONDONTWRITEBYTECODE=1 XCURSOR_THEME=Adwaita
dbus-run-session -- "$python" "$(dirname "$0")/$scenario" "$build" "${@:3}"
