#!/usr/bin/env bash
# The Debian packages as CPack makes them from this build: what each one holds,
# their computed dependencies, the programs run from a scratch root, and lintian.
#   check-deb.sh BUILD VERSION LIBDIR     (LIBDIR as GNUInstallDirs gives it, e.g. lib)
set -uo pipefail
build="$1" version="$2" lib="/usr/$3"
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# -B keeps CPack's staging folder and the packages out of the build folder.
if ! (cd "$build" && cpack -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1); then
  cat "$tmp/cpack.log" >&2
  echo "FAIL: cpack -G DEB failed" >&2
  exit 1
fi
arch="$(dpkg --print-architecture)"
player_deb="$tmp/out/vant-player_${version}_${arch}.deb"
dev_deb="$tmp/out/vant-player-dev_${version}_${arch}.deb"
for deb in "$player_deb" "$dev_deb"; do
  [ -f "$deb" ] || { echo "FAIL: no $(basename "$deb"); CPack made: $(ls "$tmp/out")" >&2; exit 1; }
done

# Each file in the package it belongs to: the library with the player, its
# linker link with the SDK.
check_contents() {
  local deb="$1"; shift
  local listing
  listing="$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|')"
  for path in "$@"; do
    grep -qxF "$path" <<<"$listing" || fail "$(basename "$deb") lacks $path"
  done
}
check_contents "$player_deb" /usr/bin/vant-player /usr/bin/zab "$lib/libvant.so.0" \
  "$lib/libvant.so.$version" /usr/share/applications/vant-player.desktop \
  /usr/share/mime/packages/vant-player.xml /usr/share/icons/hicolor/scalable/apps/vant-player.svg \
  /usr/share/icons/hicolor/256x256/apps/vant-player.png /usr/share/man/man1/vant-player.1.gz \
  /usr/share/man/man1/zab.1.gz /usr/share/doc/vant-player/copyright /usr/share/doc/vant-player/changelog.gz \
  /usr/bin/vant-capture-slurm /usr/share/man/man1/vant-capture-slurm.1.gz
check_contents "$dev_deb" "$lib/libvant.so" /usr/include/vant/plugin/vantPlugin.h \
  "$lib/cmake/vant/vantConfig.cmake" "$lib/cmake/vant/vantPlugin.cmake" \
  /usr/share/doc/vant-player-dev/copyright
dpkg-deb -c "$dev_deb" | awk '{ print $6 }' | grep -q 'libvant\.so\.' && fail "the SDK package carries the library itself"

# Depends computed from the binaries: the libraries they link, plus libGL.
depends="$(dpkg-deb -f "$player_deb" Depends)"
for package in libsdl2-2.0-0 libsndfile1 libgtk-3-0 libgl1; do
  grep -qE "(^|, )$package( |,|$)" <<<"$depends" || fail "vant-player does not depend on $package: $depends"
done
# vant-capture-slurm needs Slurm's client commands; the player does not.
dpkg-deb -f "$player_deb" Recommends | grep -qE '(^|, )slurm-client( |,|$)' ||
  fail "vant-player does not recommend slurm-client: $(dpkg-deb -f "$player_deb" Recommends)"
dpkg-deb -f "$dev_deb" Depends | grep -qF "vant-player (= $version)" || fail "the SDK package does not depend on vant-player $version"

# Unpacked into a scratch root, the programs find the library beside them through
# their run path, not the build's or the system's.
root="$tmp/root"
dpkg -x "$player_deb" "$root" && dpkg -x "$dev_deb" "$root" || fail "dpkg -x failed"
resolved="$(env -u LD_LIBRARY_PATH ldd "$root/usr/bin/vant-player" | awk '$1 == "libvant.so.0" { print $3 }')"
[ "$(realpath -m "$resolved")" = "$(realpath "$root$lib/libvant.so.$version")" ] ||
  fail "the unpacked vant-player loads libvant from '$resolved'"
out="$(env -u LD_LIBRARY_PATH "$root/usr/bin/vant-player" --version 2>&1)"
[ "$out" = "vant-player $version" ] || fail "unpacked vant-player --version says '$out'"
out="$(env -u LD_LIBRARY_PATH "$root/usr/bin/zab" --version 2>&1)"
[ "$out" = "zab $version" ] || fail "unpacked zab --version says '$out'"
out="$(env -u LD_LIBRARY_PATH "$root/usr/bin/vant-capture-slurm" --version 2>&1)"
[ "$out" = "vant-capture-slurm $version" ] || fail "unpacked vant-capture-slurm --version says '$out'"
mkdir -p "$tmp/demo" && echo '<demo/>' >"$tmp/demo/vant.xml"
env -u LD_LIBRARY_PATH "$root/usr/bin/zab" pack "$tmp/demo" "$tmp/demo.zab" >/dev/null &&
  env -u LD_LIBRARY_PATH "$root/usr/bin/zab" verify "$tmp/demo.zab" >/dev/null ||
  fail "the unpacked zab cannot pack and verify an archive"

# lintian starts slowly: one run for both packages. Warnings are allowed, errors not.
report="$(lintian --fail-on error "$player_deb" "$dev_deb" 2>&1)"
status=$?
echo "$report"
[ "$status" -eq 0 ] && ! grep -q '^E: ' <<<"$report" || fail "lintian reports errors"

[ "$failed" -eq 0 ] && echo "packages $(basename "$player_deb") and $(basename "$dev_deb") are sound"
exit "$failed"
