#!/usr/bin/env bash
# The package as a user meets it (run as root, by `make package-check`):
#  1. lintian on build/qel_*.deb (errors fail; warnings are listed in docs/packaging.md),
#     appstreamcli and desktop-file-validate on its metadata;
#  2. apt-get install ./build/qel_*.deb;
#  3. as a freshly made user without root: qel-cli --version, qel-cli new,
#     a download from the virtual instrument with the demo scenario, and qel on that
#     project under Xvfb, closed through its window: the caption names the project,
#     qel.ini lands in the user's configuration folder, nothing new under /usr;
#  4. the package, any package it pulled in, and the user go again (also on failure).
# Usage: package-check.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

shopt -s nullglob
debs=("$BUILD"/qel_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "expected one $BUILD/qel_*.deb, found ${#debs[@]}" >&2; exit 1; }
DEB=${debs[0]}
CLOSER="$BUILD/tests/x11-close-window"
[ -x "$CLOSER" ] || { echo "missing $CLOSER (cmake --build $BUILD --target x11-close-window)" >&2; exit 1; }
if dpkg-query -W -f='${Status}' qel 2>/dev/null | grep -q 'install ok installed'; then
  echo "the qel package is installed already; remove it first" >&2
  exit 1
fi

step() { printf '\n== %s\n' "$*"; }

step "lintian $(basename "$DEB")"
lintian --fail-on error --display-info "$DEB"

step "metadata"
WORK=$(mktemp -d)
USER_NAME="qelcheck$$"
USER_MADE=0
INSTALLED=0
cleanup() {
  local rc=$?
  set +e
  if [ "$INSTALLED" = 1 ]; then
    $SUDO apt-get purge -y -q qel >/dev/null
    # Whatever the installation pulled in goes as well.
    dpkg-query -W -f='${Package}:${Architecture}\n' | sort >"$WORK/after"
    mapfile -t extra < <(comm -13 "$WORK/before" "$WORK/after")
    if [ ${#extra[@]} -gt 0 ]; then
      echo "removing what the package pulled in: ${extra[*]}"
      $SUDO apt-get purge -y -q "${extra[@]}" >/dev/null
    fi
  fi
  if [ "$USER_MADE" = 1 ]; then
    # What the user left in the shared temporary folders (engine locks and the like).
    $SUDO find /tmp /var/tmp /dev/shm -xdev -depth -user "$USER_NAME" -delete 2>/dev/null
    $SUDO userdel -r -f "$USER_NAME" 2>/dev/null
  fi
  rm -rf "$WORK"
  if [ $rc -eq 0 ]; then echo "package check: ok"; else echo "package check: FAILED" >&2; fi
  exit $rc
}
trap cleanup EXIT
dpkg-deb -x "$DEB" "$WORK/tree"
appstreamcli validate --no-net "$WORK"/tree/usr/share/metainfo/*.metainfo.xml
desktop-file-validate "$WORK"/tree/usr/share/applications/*.desktop
for page in "$WORK"/tree/usr/share/man/man1/*.1.gz; do
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >/dev/null
done
dpkg-deb -f "$DEB" Package Version Architecture Depends Recommends

step "apt-get install $(basename "$DEB")"
dpkg-query -W -f='${Package}:${Architecture}\n' | sort >"$WORK/before"
INSTALLED=1
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$DEB" >"$WORK/apt.log" \
  || { cat "$WORK/apt.log" >&2; exit 1; }
for f in /usr/bin/qel /usr/bin/qel-cli /usr/bin/qel-virtual-instrument \
         /usr/share/qel/demo-scenario.json /usr/lib/udev/rules.d/60-qel-instrument.rules; do
  [ -e "$f" ] || { echo "missing $f" >&2; exit 1; }
done

step "a new user without root: $USER_NAME"
$SUDO useradd -m -s /bin/bash "$USER_NAME"
USER_MADE=1
HOME_DIR=$(getent passwd "$USER_NAME" | cut -d: -f6)
install -o "$USER_NAME" -m 0755 "$CLOSER" "$HOME_DIR/x11-close-window"
# Anything written below /usr from here on is a fault.
touch "$WORK/marker"
sleep 1
as_user() {
  $SUDO runuser -u "$USER_NAME" -- env -i HOME="$HOME_DIR" USER="$USER_NAME" \
    LOGNAME="$USER_NAME" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 "$@"
}

as_user qel-cli --version | tee "$WORK/version"
grep -qx "qel-cli $(dpkg-deb -f "$DEB" Version)" "$WORK/version"
as_user qel --version | grep -qx "qel $(dpkg-deb -f "$DEB" Version)" # no display needed
as_user qel-cli new "$HOME_DIR/p.fdb"
as_user qel-virtual-instrument /usr/share/qel/demo-scenario.json -- \
  qel-cli download "$HOME_DIR/p.fdb" | tee "$WORK/download"
grep -qx "device 12 added 12" "$WORK/download"
as_user qel-cli list "$HOME_DIR/p.fdb" | sed -n '1,3p'

step "qel ~/p.fdb under Xvfb"
as_user xvfb-run -a bash -s <<'SCRIPT'
set -euo pipefail
title='QEL-1.0 - [p.fdb]'
qel "$HOME/p.fdb" & pid=$!
for _ in $(seq 1 300); do
  [ "$("$HOME/x11-close-window" --count "$title" || true)" -ge 1 ] && break
  kill -0 "$pid" 2>/dev/null || { echo "qel ended before its window showed" >&2; exit 1; }
  sleep 0.1
done
[ "$("$HOME/x11-close-window" --count "$title" || true)" -ge 1 ] \
  || { echo "no window titled '$title'" >&2; exit 1; }
echo "window: $title"
"$HOME/x11-close-window" "$title" >/dev/null
wait "$pid"
echo "qel ended with $?"
SCRIPT
ini="$HOME_DIR/.config/QEL-1.0/qel.ini"
[ -f "$ini" ] || { echo "no $ini" >&2; exit 1; }
echo "$ini:"
cat "$ini"
grep -q "^Project1=$HOME_DIR/p.fdb$" "$ini"
[ -d "$HOME_DIR/Documents" ] || { echo "no projects folder $HOME_DIR/Documents" >&2; exit 1; }
new_files=$(find /usr -newer "$WORK/marker" -not -type d 2>/dev/null | head -20)
[ -z "$new_files" ] || { echo "written below /usr at run time:" >&2; echo "$new_files" >&2; exit 1; }
echo "nothing new below /usr"
