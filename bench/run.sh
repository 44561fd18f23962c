#!/usr/bin/env bash
# Sets up, builds the benchmarks in Release in build-bench/ and runs them all.
# Each program prints its details and one figure line
#   NAME: VALUE (target: TARGET) PASS|MISS
# and the figure lines are repeated at the end (and kept in
# build-bench/bench-results.txt). Starts a virtual X display when there is none.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VANT_BENCH_BUILD:-$root/build-bench}"
cd "$root"
./setup.sh

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANT_BENCH=ON -DVANT_BUILD_TESTS=OFF >/dev/null
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
jobs="${VANT_BENCH_JOBS:-$jobs}"
cmake --build "$build" -j "$jobs" --target bench_archive bench_minimal_zab zab bench_clock bench_frame bench_load bench_capture vant-player sample_demo >/dev/null

display=()
if [ -z "${DISPLAY:-}" ]; then
  display=(xvfb-run -a -s "-screen 0 1920x1080x24")
fi
export SDL_AUDIODRIVER=dummy
mkdir -p "$build/bench-data"
results="$build/bench-results.txt"
: >"$results"
run() {
  echo "== $1" >&2
  shift
  "$@" | tee -a "$results"
}
run archive "$build/bin/bench_archive" "$build/bin/zab" "$build/bin/bench_minimal_zab"
run clock "$build/bin/bench_clock"
run frame "$build/bin/bench_frame"
run "load and memory" "${display[@]}" "$build/bin/bench_load" "$build/bin/vant-player" "$build/samples/sample.zab" \
  "$build/bench-data"
run "capture" "${display[@]}" "$build/bin/bench_capture" "$build/bin/vant-player" "$build/samples/sample.zab"

echo
echo "Figures:"
grep -E '^[a-z]+: .* \(target: .*\) (PASS|MISS)$' "$results"
