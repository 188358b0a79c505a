#!/usr/bin/env bash
# Runs each fuzz target in BUILD/fuzz for SECONDS with a corpus of its own.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-180}
shopt -s nullglob
for f in "$build"/fuzz/*; do
  [ -x "$f" ] && [ -f "$f" ] || continue
  name=$(basename "$f")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  echo "== $name for ${seconds}s"
  "$f" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 "$corpus"
done
