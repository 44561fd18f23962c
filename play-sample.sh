#!/usr/bin/env bash
# Sets up, builds and plays the sample demo. Options are passed on to the player
# (for example --batch to skip the setup dialog, --windowed).
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
./build.sh
demo=build/samples/sample.zab
if [ ! -x build/bin/vant-player ] || [ ! -f "$demo" ]; then
  echo "There is no sample demo yet: the player and the sample are still being built (see the open issues)." >&2
  exit 1
fi
exec build/bin/vant-player "$@" "$demo"
