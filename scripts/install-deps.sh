#!/usr/bin/env bash
# Installs the Debian packages that building, testing, benchmarking and running
# the program need, and only those that are missing, so a second run is quick.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake pkg-config clang libclang-rt-14-dev clang-format
  # rebuilds of unchanged sources come from the cache (also across clones)
  ccache
  # GUI, chart, printing, Russian translations of Qt's own dialogs
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev qt6-translations-l10n
  libqcustomplot-dev fonts-dejavu-core
  # metric-compatible stand-ins for Times New Roman and Arial on the printed protocol
  fonts-liberation2
  # project files: Firebird client, embedded engine and isql
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-utils
  # the server for the tests and `make lab-server` (run privately, never as a service)
  firebird3.0-server
  # instrument link and its emulator
  libusb-1.0-0-dev umockdev libumockdev-dev
  # tests, screenshots, clipboard checks, report checks, benchmarks
  xvfb xauth xclip poppler-utils libbenchmark-dev
  # the series table as a spreadsheet, and an independent reader of it for the tests
  libxlsxwriter-dev python3-openpyxl
  # locales for the decimal-separator tests
  locales
  # the Debian package and its checks (make package, make package-check)
  dpkg-dev file lintian appstream desktop-file-utils man-db
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The server package's scripts start its service on every interface's port 3050. The
# tests start private servers on 127.0.0.1 instead, so the service is kept from
# starting while packages are installed (policy-rc.d answers "not now"), and one that
# started anyway is stopped again.
POLICY=/usr/sbin/policy-rc.d
OWN_POLICY=""
keep_services_down() {
  if [ ! -e "$POLICY" ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$POLICY" >/dev/null
    $SUDO chmod 0755 "$POLICY"
    OWN_POLICY=1
  fi
}
restore_policy() {
  if [ -n "$OWN_POLICY" ]; then $SUDO rm -f "$POLICY"; fi
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  keep_services_down
  trap restore_policy EXIT
  # A fresh machine may have no package lists yet.
  if ! apt-cache show "${missing[0]}" >/dev/null 2>&1; then
    $SUDO apt-get update -q
  fi
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" \
    || { $SUDO apt-get update -q && $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"; }
  restore_policy
  trap - EXIT
  # Where an init system ran it all the same, the packaged service goes down again.
  if [ -d /run/systemd/system ] && systemctl is-active --quiet firebird3.0 2>/dev/null; then
    $SUDO systemctl stop firebird3.0 || true
  elif [ -f /var/run/firebird3.0/firebird.pid ] &&
    kill -0 "$(cat /var/run/firebird3.0/firebird.pid)" 2>/dev/null; then
    $SUDO /etc/init.d/firebird3.0 stop || true
  fi
fi

# The separator tests and `qel-cli calc` under LANG=ru_RU.UTF-8 need the Russian locale.
if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf8$'; then
  if [ -f /etc/locale.gen ]; then
    $SUDO sed -i 's/^# *\(ru_RU.UTF-8 UTF-8\)/\1/; s/^# *\(en_US.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
    $SUDO locale-gen >/dev/null
  else
    $SUDO localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
  fi
fi
