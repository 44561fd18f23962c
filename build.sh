#!/usr/bin/env bash
# Configures and builds the project into build/ (Release with debug info),
# warnings as errors, in a unity build (each target's files compiled in
# batches: half the CPU time of one compiler run a file). Arguments go to the
# configure step. play-sample.sh and
# run-tests.sh both build through here with the same flags, so that the second
# finds the tree built (a different -DVANT_WERROR rebuilt every object).
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANT_WERROR=ON -DCMAKE_UNITY_BUILD=ON "$@" >/dev/null
cmake --build build -j "$jobs"
