#!/usr/bin/env bash
# Runs every benchmark executable in BUILD/bench, prints its figures and writes them all,
# with the machine and the commit they were measured on, to docs/benchmarks.md: the one
# place the design notes point to for measured figures (they give only the targets).
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
report=${QEL_BENCH_REPORT:-$here/docs/benchmarks.md}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export TMPDIR=$(mktemp -d)
figures=$TMPDIR/figures.txt
trap 'rm -rf "$TMPDIR"' EXIT
# The figures go to a document: no terminal colours, and no warning of Qt's about a
# missing runtime folder (a shell without a desktop session) between them.
export BENCHMARK_COLOR=false
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR=$TMPDIR/runtime
  mkdir -m 700 "$XDG_RUNTIME_DIR"
fi
shopt -s nullglob
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
found=0
for b in "$build"/bench/*; do
  [ -x "$b" ] && [ -f "$b" ] || continue
  found=1
  # What the benchmark before left for the disk (a server's forced writes, its files
  # removed) is written out first, so that it does not land in this one's figures.
  sync
  echo "== $(basename "$b")" | tee -a "$figures"
  "$b" 2>&1 | tee -a "$figures"
done
if [ "$found" = 0 ]; then
  echo "no benchmarks built"
  exit 0
fi
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
# One line at the end names every figure that missed its target (each benchmark prints
# "OVER TARGET" after such a figure), so none of them goes by in the middle.
over=$(grep -c 'OVER TARGET' "$figures" || true)
if [ "$over" -gt 0 ]; then
  summary="OVER TARGET: $over figure(s) missed their targets (lines marked OVER TARGET above)"
else
  summary="every figure within its target"
fi
commit=$(git -C "$here" describe --always --dirty 2>/dev/null || echo unknown)
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
{
  echo "# Benchmark figures"
  echo
  echo "Written by \`make bench\` (scripts/run-benchmarks.sh); do not edit by hand: run it"
  echo "again. What each benchmark measures and its target are in the design notes of its"
  echo "area (docs/*.md); every figure below is printed beside its target."
  echo
  echo "| | |"
  echo "|---|---|"
  echo "| measured | $(date -u '+%Y-%m-%d %H:%M UTC') |"
  echo "| commit | \`$commit\` |"
  echo "| machine | $(nproc) processors, ${cpu:-unknown}; $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo) |"
  echo "| load average (1, 5, 15 min) | $load_before before, $load_after after |"
  echo
  echo "Wall times on a shared machine vary by some percent from run to run; the ratios"
  echo "and the processor times vary less."
  echo
  echo "**Summary: $summary.**"
  echo
  echo '```text'
  cat "$figures"
  echo '```'
} > "$report"
echo "figures written to $report"
echo "make bench: $summary"
[ "$over" -eq 0 ]
