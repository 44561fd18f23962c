#!/usr/bin/env bash
# Sets up, builds and makes the Debian packages in build/:
#   build/vant-player_VERSION_ARCH.deb      the player, zab, libvant, pages, desktop entry
#   build/vant-player-dev_VERSION_ARCH.deb  the plugin SDK
# Install with: sudo apt install ./build/vant-player_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
./setup.sh
./build.sh
cd build
cpack -G DEB
