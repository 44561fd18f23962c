#!/usr/bin/env bash
# Sets up, builds and runs every test. Starts a virtual X display when there is none.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
./build.sh
jobs=$(nproc 2>/dev/null || echo 2)
run=(ctest --test-dir build --output-on-failure -j "$jobs")
if [ -z "${DISPLAY:-}" ]; then
  # -noreset: Xvfb would otherwise reset (and refuse connections for a moment)
  # each time its last client leaves, between two tests.
  run=(xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "${run[@]}")
fi
"${run[@]}"

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer, the
# audio and music tests under ThreadSanitizer, and a minute of each fuzz target.
tests/sanitize.sh all
VANT_FUZZ_PARALLEL=2 fuzz/run.sh 60
