#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal suite, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the audio and music tests under
# ThreadSanitizer, and a minute of each fuzz target. Starts a virtual X display
# when there is none.
#
# Every step runs even when an earlier one failed, so one red step does not hide
# the state of the others; the last line names each step's result, and the exit
# status is non-zero when any step failed.
#
# The sanitizer and fuzz trees are built ahead, in the background, while the
# normal suite runs: most of its tests wait on a player that plays in real time
# or on a window, and on two cores about half of the suite's time was idle CPU.
# The builds run under SCHED_IDLE, so a test that wants the CPU gets it first;
# each sanitizer step then waits for its tree and builds what is left (nothing,
# or whatever the background build did not finish, with its errors shown).
set -uo pipefail
cd "$(dirname "$0")"

results=()
built=()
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

ahead=""
ahead_pid=""
# build_ahead: builds the asan, tsan and fuzz trees in turn in the background,
# each leaving its exit status in $ahead/NAME.status and its output in
# $ahead/NAME.log.
build_ahead() {
  ahead="$(mktemp -d)"
  # Job control gives the background builds a process group of their own, which
  # stop_ahead ends as a whole (cmake, make and every compiler).
  set -m
  (
    # SCHED_IDLE for this subshell and every compiler it starts.
    chrt --idle --pid 0 "$BASHPID" 2>/dev/null || renice -n 19 -p "$BASHPID" >/dev/null
    for name in asan tsan fuzz; do
      start=$SECONDS
      case "$name" in
        fuzz) fuzz/run.sh build >"$ahead/$name.log" 2>&1 ;;
        *) tests/sanitize.sh "$name" build >"$ahead/$name.log" 2>&1 ;;
      esac
      echo "$? $((SECONDS - start))" >"$ahead/$name.status"
    done
  ) &
  ahead_pid=$!
  set +m
}

# ahead_done NAME: waits until the background build of NAME has ended and says
# how long it took.
ahead_done() {
  [ -n "$ahead" ] || return 0
  while [ ! -f "$ahead/$1.status" ] && kill -0 "$ahead_pid" 2>/dev/null; do sleep 1; done
  local status seconds
  if read -r status seconds 2>/dev/null <"$ahead/$1.status"; then
    echo "($1 tree built ahead in $seconds s, status $status)" >&2
    built+=("$1 built ahead in $seconds s")
  fi
}

stop_ahead() {
  if [ -n "$ahead_pid" ]; then
    kill -- "-$ahead_pid" 2>/dev/null || kill "$ahead_pid" 2>/dev/null
    wait "$ahead_pid" 2>/dev/null
  fi
  [ -n "$ahead" ] && rm -rf "$ahead"
}
trap stop_ahead EXIT
trap 'exit 130' INT TERM

# sanitized NAME COMMAND...: the step NAME once its tree is built ahead.
sanitized() {
  local name="$1"
  shift
  ahead_done "$name"
  "$@"
}

step setup ./setup.sh
if [ "$failed" -eq 0 ]; then
  # Warnings are errors (build.sh's default): what CI builds stays warning-free.
  step build ./build.sh
  # The sanitizer and fuzz builds are their own, whatever the normal build did.
  build_ahead
  if [ "$failed" -eq 0 ]; then
    step tests run_suite
  else
    skip tests "no build"
  fi
  step format tools/check-format.sh
  step asan sanitized asan tests/sanitize.sh asan
  step tsan sanitized tsan tests/sanitize.sh tsan
  step fuzz sanitized fuzz env VANT_FUZZ_PARALLEL=2 fuzz/run.sh 60
else
  for name in build tests asan tsan fuzz; do skip "$name" "set-up failed"; done
fi

summary=""
for r in "${results[@]}"; do summary+="${summary:+; }$r"; done
echo "run-tests: $summary" >&2
if [ ${#built[@]} -gt 0 ]; then
  summary=""
  for r in "${built[@]}"; do summary+="${summary:+; }$r"; done
  echo "run-tests: in the background: $summary" >&2
fi
exit "$failed"
