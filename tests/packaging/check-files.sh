#!/usr/bin/env bash
# The desktop entry, the file type and the manual pages, as desktop-file-validate,
# shared-mime-info with GIO and groff see them.
#   check-files.sh DIST_SOURCE DIST_BUILD ZAB
set -uo pipefail
src="$1" out="$2" zab="$3"
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# desktop-file-validate prints errors and warnings; hints are only suggestions.
report="$(desktop-file-validate "$src/vant-player.desktop" 2>&1 | grep -v ': hint: ')"
[ -z "$report" ] || fail "desktop-file-validate: $report"

# groff -ww warns about every questionable request; the installed pages are the
# configured copies in the build.
for page in vant-player.1 zab.1 vant-capture-slurm.1; do
  report="$(groff -ww -man -z "$out/$page" 2>&1)"
  [ -z "$report" ] || fail "groff -ww on $page: $report"
  grep -q '@[A-Z_]*@' "$out/$page" && fail "$page keeps an unconfigured @VARIABLE@"
done

# The file type in a scratch MIME database next to the system's, queried the way a
# file manager does (GIO). A zab archive is recognised by its first bytes without
# its extension, and a file named *.zab by its name alone.
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/share/mime/packages" "$tmp/home" "$tmp/demo"
cp "$src/vant-player.xml" "$tmp/share/mime/packages/"
export XDG_DATA_HOME="$tmp/home" XDG_DATA_DIRS="$tmp/share:/usr/share"
report="$(update-mime-database "$tmp/share/mime" 2>&1)"
[ -z "$report" ] || fail "update-mime-database: $report"
echo '<demo/>' >"$tmp/demo/vant.xml"
"$zab" pack "$tmp/demo" "$tmp/archive.zab" >/dev/null || fail "zab pack failed"
cp "$tmp/archive.zab" "$tmp/no-extension"
echo 'not an archive' >"$tmp/text.zab"
for file in no-extension text.zab; do
  type="$(gio info -a standard::content-type "$tmp/$file" | sed -n 's/.*standard::content-type: //p')"
  [ "$type" = application/x-vant-zab ] || fail "$file is '$type', not application/x-vant-zab"
done

[ "$failed" -eq 0 ] && echo "desktop entry, file type and pages are valid"
exit "$failed"
