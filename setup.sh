#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and plays with, when they are missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libsdl2-dev libepoxy-dev libpugixml-dev zlib1g-dev libdeflate-dev libstb-dev libsndfile1-dev libgtk-3-dev
  libjpeg62-turbo-dev libimgui-dev libspng-dev libturbojpeg0-dev
  libavcodec-dev libavformat-dev libswscale-dev libswresample-dev libavutil-dev
  libx11-dev libxtst-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libgl1-mesa-dri
  clang libclang-rt-14-dev clang-format
  ffmpeg
  librsvg2-bin dpkg-dev lintian desktop-file-utils shared-mime-info libglib2.0-bin groff-base man-db
  slurm-wlm munge
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "setup: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
