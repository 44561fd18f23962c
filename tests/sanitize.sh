#!/usr/bin/env bash
# The sanitizer suites:
#   asan  every test, built with AddressSanitizer and UndefinedBehaviorSanitizer
#         (-DVANT_SANITIZE=ON) in build-asan/;
#   tsan  the audio and music tests, whose callback thread runs against the main
#         thread, the player's unit tests (the capture's worker pipeline) and the
#         image decode queue's,
#         built with ThreadSanitizer in build-tsan/.
#
#   tests/sanitize.sh [asan|tsan|all] [build]      (default all; "build" only builds)
#
# Both build at -O1 with line tables: the level the sanitizers' authors advise,
# with stacks that still name file and line, and a third less compile time than
# -O2 -g (the AddressSanitizer build of the tree took 1250 s of CPU at -O1 -g1
# against some 1900 s at -O2 -g); and as unity builds, like build.sh's.
#
# Environment: VANT_ASAN_BUILD, VANT_TSAN_BUILD (build folders), VANT_SANITIZE_JOBS
# (build and test jobs, default nproc). Starts a virtual X display when there is none.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
what="${1:-all}"
only_build=""
[ "${2:-}" = build ] && only_build=1
# The sanitizers' advised level, with line tables for their reports.
level="-O1 -g1 -DNDEBUG"
jobs="${VANT_SANITIZE_JOBS:-$(nproc 2>/dev/null || echo 2)}"
asan_build="${VANT_ASAN_BUILD:-$repo/build-asan}"
tsan_build="${VANT_TSAN_BUILD:-$repo/build-tsan}"

with_display=()
if [ -z "${DISPLAY:-}" ]; then
  # -noreset: Xvfb would otherwise reset between two tests when its last client leaves.
  with_display=(xvfb-run -a -s "-screen 0 1920x1080x24 -noreset")
fi

run_asan() {
  cmake -S "$repo" -B "$asan_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANT_SANITIZE=ON -DCMAKE_UNITY_BUILD=ON \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$level" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$level" >/dev/null
  cmake --build "$asan_build" -j "$jobs"
  [ -n "$only_build" ] && return 0
  # Mesa's software driver keeps blocks in its static data; GLX unloads it when
  # the last context goes, and those blocks then look leaked from a module that
  # is no longer there. Loaded up front, the driver stays for the whole process
  # and its blocks stay reachable. (It is preloaded inside the virtual display,
  # not into the X server; the order check is off because the driver comes
  # before the sanitizer runtime then.)
  local keep=() link_order=""
  local driver
  for driver in /usr/lib/*/dri/swrast_dri.so /usr/lib/dri/swrast_dri.so; do
    if [ -f "$driver" ]; then
      keep=(env "LD_PRELOAD=$driver${LD_PRELOAD:+:$LD_PRELOAD}")
      link_order=":verify_asan_link_order=0"
      break
    fi
  done
  # Leaks inside the system's graphics and desktop libraries are theirs, not ours.
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=0$link_order" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$repo/tests/ubsan.supp" \
  LSAN_OPTIONS="suppressions=$repo/tests/lsan.supp:print_suppressions=0" \
    "${with_display[@]}" "${keep[@]}" ctest --test-dir "$asan_build" --output-on-failure -j "$jobs"
}

run_tsan() {
  local flags="-fsanitize=thread -fno-omit-frame-pointer"
  cmake -S "$repo" -B "$tsan_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$level" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$level" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread \
    -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread >/dev/null
  cmake --build "$tsan_build" -j "$jobs" --target test_audio test_audio_disk test_music test_music_disk test_player test_image
  [ -n "$only_build" ] && return 0
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
    "${with_display[@]}" ctest --test-dir "$tsan_build" --output-on-failure -j "$jobs" \
    -R '^(audio|audio_disk|music|music_disk|player)\.|^image\.DecodeQueue\.'
}

case "$what" in
  asan) run_asan ;;
  tsan) run_tsan ;;
  all) run_asan && run_tsan ;;
  *) echo "usage: tests/sanitize.sh [asan|tsan|all]" >&2; exit 2 ;;
esac
