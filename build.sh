#!/usr/bin/env bash
# Configures and builds the project into build/ (Release with debug info).
# Arguments go to the configure step, e.g. ./build.sh -DVANT_WERROR=ON.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build -j "$jobs"
