#!/usr/bin/env bash
# Pictures of the program's windows for review: build/screenshots/*.png, offscreen.
set -euo pipefail
BUILD=${1:-build}
cmake --build "$BUILD" --target qel-screenshots -j "${JOBS:-2}" >/dev/null
mkdir -p "$BUILD/screenshots"
QT_QPA_PLATFORM=offscreen "$BUILD/qel-screenshots" "$BUILD/screenshots"
