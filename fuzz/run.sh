#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# in build-fuzz/ and runs each for SECONDS seconds (default 60), starting from
# seed corpora made by our own tools. Findings are written to build-fuzz/findings/.
#
#   fuzz/run.sh [SECONDS] [TARGET...]     TARGET: archive xml image pipeline
#   fuzz/run.sh build                     builds the targets and runs nothing
#
# The build is at -O1 with line tables, the level libFuzzer's documentation
# builds its targets at, and a unity build like build.sh's.
#
# Environment: VANT_FUZZ_BUILD (build folder, default <repo>/build-fuzz),
# VANT_FUZZ_JOBS (build jobs, default nproc), VANT_FUZZ_PARALLEL (targets run at
# once, default 1).
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
only_build=""
if [ "${1:-}" = build ]; then
  only_build=1
  shift
fi
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(archive xml image pipeline)
build="${VANT_FUZZ_BUILD:-$repo/build-fuzz}"
jobs="${VANT_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}"
parallel="${VANT_FUZZ_PARALLEL:-1}"

configure=(cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  -DVANT_FUZZ=ON -DVANT_SANITIZE=ON -DVANT_BUILD_TESTS=OFF -DCMAKE_UNITY_BUILD=ON
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
"${configure[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target vant_fuzz
[ -n "$only_build" ] && exit 0

rm -rf "$build/seeds"
"$build/bin/fuzz_make_seeds" "$build/seeds"
mkdir -p "$build/findings"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

run_one() {
  local name="$1" max_len dict=()
  case "$name" in
    archive) max_len=65536 ;;
    image) max_len=65536 ;;
    xml) max_len=16384; dict=(-dict="$repo/fuzz/vant-xml.dict") ;;
    pipeline) max_len=16384; dict=(-dict="$repo/fuzz/vant-xml.dict") ;;
    *) echo "fuzz: unknown target '$name'" >&2; return 2 ;;
  esac
  local corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  # A private temporary directory: what the pipeline extracts must go away again.
  local tmp
  tmp="$(mktemp -d)"
  # Inputs of faults found before, kept so that they are tried on every run.
  local regressions=()
  [ -d "$repo/fuzz/regressions/$name" ] && regressions=("$repo/fuzz/regressions/$name")
  local status=0
  TMPDIR="$tmp" "$build/bin/fuzz_$name" "$corpus" "$build/seeds/$name" "${regressions[@]}" "${dict[@]}" \
    -max_total_time="$seconds" -max_len="$max_len" -timeout=20 -rss_limit_mb=3072 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$name-" \
    >"$build/fuzz_$name.log" 2>&1 || status=$?
  rm -rf "$tmp"
  if [ $status -ne 0 ]; then
    echo "fuzz: $name FAILED (status $status); see $build/fuzz_$name.log" >&2
    tail -n 60 "$build/fuzz_$name.log" >&2
    return 1
  fi
  echo "fuzz: $name ran ${seconds}s: $(grep -E 'stat::number_of_executed_units' "$build/fuzz_$name.log" | awk '{print $2}') runs, no finding"
}

failed=0
pids=()
for name in "${targets[@]}"; do
  if [ "$parallel" -gt 1 ]; then
    run_one "$name" & pids+=($!)
    if [ ${#pids[@]} -ge "$parallel" ]; then wait "${pids[0]}" || failed=1; pids=("${pids[@]:1}"); fi
  else
    run_one "$name" || failed=1
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit $failed
