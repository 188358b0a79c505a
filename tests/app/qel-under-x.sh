#!/usr/bin/env bash
# The real program under a real X server: it starts and shows "QEL-1.0"; a second
# copy shows the refusal and ends without a main window; the first closes cleanly
# through its close box. A project named on the command line opens at start; one that
# cannot be opened shows the Open command's message over the empty window.
# Usage: qel-under-x.sh QEL X11_CLOSE_WINDOW QEL_CLI
set -euo pipefail
QEL=$1
CLOSER=$2
QEL_CLI=$3
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qel-x.XXXXXX")
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$WORK"' EXIT
# A copy of its own, so that its settings file and projects directory land here;
# a runtime directory of its own for the single-instance lock.
cp "$QEL" "$WORK/qel"
export XDG_RUNTIME_DIR="$WORK/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM

windows() { "$CLOSER" --count "${1:-QEL-1.0}" || true; }
wait_windows() { # COUNT [TITLE]
  for _ in $(seq 1 300); do
    [ "$(windows "${2:-QEL-1.0}")" -ge "$1" ] && return 0
    sleep 0.1
  done
  echo "expected $1 window(s) titled ${2:-QEL-1.0}, found $(windows "${2:-QEL-1.0}")" >&2
  return 1
}
# Closes every window titled TITLE until PID has ended (a message box first, then the
# window it kept from closing).
close_until_gone() { # PID TITLE
  for _ in $(seq 1 100); do
    kill -0 "$1" 2>/dev/null || return 0
    "$CLOSER" "$2" >/dev/null || true
    sleep 0.2
  done
  echo "process $1 did not end" >&2
  return 1
}

"$WORK/qel" & first=$!
wait_windows 1
[ -d "$WORK/projects" ] || { echo "no projects directory" >&2; exit 1; }

# The second copy: its message box has the caption "QEL-1.0" too, and it is the
# only window it shows.
"$WORK/qel" & second=$!
wait_windows 2
sleep 1
[ "$(windows)" -eq 2 ] || { echo "second copy showed more than its message" >&2; exit 1; }
kill -0 "$first"
"$CLOSER" "QEL-1.0" >/dev/null # closes the message box and the main window alike
wait "$second"
wait "$first"
[ -f "$WORK/qel.ini" ] || { echo "settings not written at close" >&2; exit 1; }
grep -q '^SeriesColor0=0$' "$WORK/qel.ini"

# "qel PROJECT.fdb": the project is open once the window is up, and joins the
# recent projects.
"$QEL_CLI" new "$WORK/Мост.fdb"
"$WORK/qel" "$WORK/Мост.fdb" & third=$!
wait_windows 1 "QEL-1.0 - [Мост.fdb]"
close_until_gone "$third" "QEL-1.0 - [Мост.fdb]"
wait "$third"
grep -qx "Project1=$WORK/Мост.fdb" "$WORK/qel.ini" || { cat "$WORK/qel.ini" >&2; exit 1; }

# A file that cannot be opened: the empty window and the message, both "QEL-1.0".
"$WORK/qel" "$WORK/missing.fdb" & fourth=$!
wait_windows 2
close_until_gone "$fourth" "QEL-1.0"
wait "$fourth"
echo "ok"
