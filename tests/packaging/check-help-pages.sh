#!/usr/bin/env bash
# --help and the manual page say the same: the same options for vant-player and
# vant-capture-slurm, the same commands and options for zab.
#   check-help-pages.sh DIST_BUILD PLAYER ZAB CAPTURE_SLURM
set -uo pipefail
out="$1" player="$2" zab="$3" slurm="$4"
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# The page as man shows it, in plain ASCII: \- turns into a hyphen there.
page_text() { groff -man -Tascii -P-cbou "$out/$1" 2>/dev/null; }
# One section of the rendered page: from its heading to the next one.
section() { awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name) } inside'; }
long_options() { grep -oE -- '--[a-z][a-z0-9-]*' | sort -u; }
# Prints what is in the first set and not in the second.
missing() { comm -23 <(echo "$1") <(echo "$2") | tr '\n' ' '; }

help="$("$player" --help)" || fail "vant-player --help failed"
help_options="$(echo "$help" | long_options)"
# Options named in the prose or the examples do not count: each needs its entry.
page_options="$(page_text vant-player.1 | section OPTIONS | long_options)"
m="$(missing "$help_options" "$page_options")"
[ -z "$m" ] || fail "in vant-player --help but not in vant-player(1): $m"
m="$(missing "$page_options" "$help_options")"
[ -z "$m" ] || fail "in vant-player(1) but not in vant-player --help: $m"

help="$("$slurm" --help)" || fail "vant-capture-slurm --help failed"
help_options="$(echo "$help" | long_options)"
slurm_options="$(page_text vant-capture-slurm.1 | section OPTIONS | long_options)"
m="$(missing "$help_options" "$slurm_options")"
[ -z "$m" ] || fail "in vant-capture-slurm --help but not in vant-capture-slurm(1): $m"
m="$(missing "$slurm_options" "$help_options")"
[ -z "$m" ] || fail "in vant-capture-slurm(1) but not in vant-capture-slurm --help: $m"

# zab: every "zab WORD" of the help and of the page, commands and options alike.
zab_words() { grep -oE '(^|[[:space:]])zab -?-?[a-z][a-z-]*' | awk '{ print $2 }'; }
help="$("$zab" --help)" || fail "zab --help failed"
help_words="$( (echo "$help" | zab_words; echo "$help" | long_options) | sort -u)"
page="$(page_text zab.1 | section SYNOPSIS)"
page_words="$( (echo "$page" | zab_words; echo "$page" | long_options) | sort -u)"
m="$(missing "$help_words" "$page_words")"
[ -z "$m" ] || fail "in zab --help but not in zab(1): $m"
m="$(missing "$page_words" "$help_words")"
[ -z "$m" ] || fail "in zab(1) but not in zab --help: $m"

[ "$failed" -eq 0 ] && echo "--help and the pages agree:" $page_options $page_words $slurm_options
exit "$failed"
