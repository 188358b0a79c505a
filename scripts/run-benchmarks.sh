#!/usr/bin/env bash
# Runs every benchmark executable in BUILD/bench and prints its figures.
set -euo pipefail
build=${1:-build}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export TMPDIR=$(mktemp -d)
trap 'rm -rf "$TMPDIR"' EXIT
shopt -s nullglob
found=0
for b in "$build"/bench/*; do
  [ -x "$b" ] && [ -f "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b"
done
[ "$found" = 1 ] || echo "no benchmarks built"
