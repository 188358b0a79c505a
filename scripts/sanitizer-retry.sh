#!/bin/bash
# Runs a test program of the sanitizer build (ctest's command there). When, and only
# when, every test function passed and the run then ended in the leak checker's own
# crash at exit ("Tracer caught signal ...", LeakSanitizer's stop-the-world tracer
# failing: a known intermittent fault of the checker, not a leak and not ours), the
# program runs once more and that run counts. A leak report, a failed test, a
# sanitizer report or any other failure counts as it is. QEL_TEST_PRELOAD becomes the
# program's LD_PRELOAD (this shell runs without it).
run() {
  if [ -n "${QEL_TEST_PRELOAD:-}" ]; then
    LD_PRELOAD=$QEL_TEST_PRELOAD "$@"
  else
    "$@"
  fi
}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Passed on as it comes (a run that hangs until ctest's time limit still shows how far
# it got), and kept to be read afterwards.
run "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ] &&
  grep -q '^Tracer caught signal' "$log" &&
  grep -q '^Totals: .*, 0 failed,' "$log" &&
  ! grep -q 'ERROR: LeakSanitizer: detected memory leaks' "$log" &&
  ! grep -q 'ERROR: AddressSanitizer\|runtime error:' "$log"; then
  echo "sanitizer-retry: the leak checker's tracer crashed at exit, not the program; running it once more"
  rm -f "$log"
  trap - EXIT
  run "$@"
  exit
fi
exit "$status"
