#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal suite, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the audio and music tests under
# ThreadSanitizer, and a minute of each fuzz target. Starts a virtual X display
# when there is none.
#
# Every step runs even when an earlier one failed, so one red step does not hide
# the state of the others; the last line names each step's result, and the exit
# status is non-zero when any step failed.
set -uo pipefail
cd "$(dirname "$0")"

results=()
failed=0

# step NAME COMMAND...: runs one step, prints its time, records its result.
step() {
  local name="$1"
  shift
  local start=$SECONDS
  echo "=== $name" >&2
  if "$@"; then
    results+=("$name passed ($((SECONDS - start)) s)")
  else
    results+=("$name FAILED ($((SECONDS - start)) s)")
    failed=1
  fi
}

# skip NAME WHY: a step that cannot run because one it needs failed.
skip() {
  results+=("$1 skipped ($2)")
  failed=1
}

run_suite() {
  local jobs run
  jobs=$(nproc 2>/dev/null || echo 2)
  run=(ctest --test-dir build --output-on-failure -j "$jobs")
  if [ -z "${DISPLAY:-}" ]; then
    # -noreset: Xvfb would otherwise reset (and refuse connections for a moment)
    # each time its last client leaves, between two tests.
    run=(xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "${run[@]}")
  fi
  "${run[@]}"
}

step setup ./setup.sh
if [ "$failed" -eq 0 ]; then
  # Warnings are errors (build.sh's default): what CI builds stays warning-free.
  step build ./build.sh
  if [ "$failed" -eq 0 ]; then
    step tests run_suite
  else
    skip tests "no build"
  fi
  step format tools/check-format.sh
  # The sanitizer and fuzz builds are their own; they run whatever the normal
  # build did.
  step asan tests/sanitize.sh asan
  step tsan tests/sanitize.sh tsan
  step fuzz env VANT_FUZZ_PARALLEL=2 fuzz/run.sh 60
else
  for name in build tests asan tsan fuzz; do skip "$name" "set-up failed"; done
fi

summary=""
for r in "${results[@]}"; do summary+="${summary:+; }$r"; done
echo "run-tests: $summary" >&2
exit "$failed"
