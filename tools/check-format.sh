#!/usr/bin/env bash
# Fails when lines that changed are not formatted as .clang-format says, and
# shows the diff that would format them. Only changed lines are looked at: the
# tree converges as code is touched, without one commit that reformats it all
# (and without undoing the hand-aligned tables of lines nobody touched).
#
# What counts as changed is the difference between the working tree and a base:
#   - VANT_FORMAT_BASE, when set (any commit-ish);
#   - else, on a branch, where it left main (the merge base with origin/main,
#     or with main when there is no remote): everything the branch would bring;
#   - else (on main itself, as CI's fresh clone is) the parent of the last
#     commit: what the last commit, or the last merge, brought in.
# Files that are not committed or added are not looked at.
#
#   tools/check-format.sh                                check
#   git diff -M -U0 <base> | clang-format-diff -p1 -i    format those lines in place
set -euo pipefail
cd "$(dirname "$0")/.."


if ! command -v clang-format-diff >/dev/null || ! command -v clang-format >/dev/null; then
  echo "check-format: clang-format and clang-format-diff are missing: run ./setup.sh" >&2
  exit 1
fi
if ! git rev-parse -q --verify HEAD >/dev/null; then
  echo "check-format: $(pwd) is no git checkout with a commit" >&2
  exit 1
fi

head=$(git rev-parse HEAD)
base=${VANT_FORMAT_BASE:-}
if [ -z "$base" ]; then
  for ref in origin/main main; do
    git rev-parse -q --verify "$ref^{commit}" >/dev/null || continue
    fork=$(git merge-base HEAD "$ref" || true)
    if [ -n "$fork" ] && [ "$fork" != "$head" ]; then
      base=$fork
    fi
    break
  done
fi
if [ -z "$base" ]; then
  if git rev-parse -q --verify "HEAD^1^{commit}" >/dev/null; then
    base=HEAD^1
  elif [ "$(git rev-parse --is-shallow-repository)" = true ]; then
    echo "check-format: the clone holds only the last commit, so what it changed is unknown;" \
      "fetch one more (git fetch --deepen=1) or set VANT_FORMAT_BASE" >&2
    exit 1
  else
    echo "check-format: HEAD is the first commit; nothing to compare it with"
    exit 0
  fi
fi
if ! git rev-parse -q --verify "$base^{commit}" >/dev/null; then
  echo "check-format: the base '$base' is no commit of this checkout" >&2
  exit 1
fi

described=$(git log -1 --format='%h %s' "$base")
# The changed lines come from git diff with rename detection, so that a file
# moved with a few edits counts as those edits; git clang-format compares
# without it and would take every line of a moved file as new. The prefixes
# are set here because a user's diff.noprefix would change them.
sources=('*.c' '*.h' '*.cc' '*.cpp' '*.cxx' '*.hpp')
changes=$(git diff -M --no-color --no-ext-diff -U0 --src-prefix=a/ --dst-prefix=b/ "$base" -- "${sources[@]}")
out=$(printf '%s\n' "$changes" | clang-format-diff -p1 -binary clang-format)
if [ -n "$out" ]; then
  printf '%s\n' "$out"
  echo "check-format: lines changed since $described are not formatted as .clang-format says;" \
    "format them with: git diff -M -U0 $base | clang-format-diff -p1 -i" >&2
  exit 1
fi
echo "check-format: the lines changed since $described are formatted"
