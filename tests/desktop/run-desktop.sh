#!/usr/bin/env bash
# Runs one desktop scenario under a private X server (Xvfb) and a private session bus:
#   run-desktop.sh BUILD_FOLDER SCENARIO.py [ARGUMENTS...]
# Exit 77 (skipped) when the desktop tools are missing.
set -u
build=$1 scenario=$2
python=/usr/bin/python3
for tool in xvfb-run dbus-run-session "$python"; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
"$python" -c 'import dbus, gi; gi.require_version("Atspi", "2.0"); gi.require_version("Gdk", "3.0")' 2>/dev/null ||
  { echo "skipped: python3-dbus, gir1.2-atspi-2.0 or gir1.2-gtk-3.0 missing"; exit 77; }
unset WAYLAND_DISPLAY
export GTK_A11Y=atspi NO_AT_BRIDGE=0 GDK_BACKEND=x11
exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$python" "$(dirname "$0")/$scenario" "$build" "${@:3}"
