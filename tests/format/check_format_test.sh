#!/usr/bin/env bash
# tools/check-format.sh on a scratch repository: it refuses a badly formatted
# line a change brings, and only that line; it leaves alone the badly formatted
# lines nobody touched, a moved file's unchanged lines and a folder that turns
# formatting off; and it picks its base as CI's clone of main needs (the last
# merge) and as a branch needs (where it left main).
#
#   check_format_test.sh <source tree>
set -euo pipefail
tree=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

git init -q -b main .
git config user.email test@example.org
git config user.name test
mkdir tools fixture
cp "$tree/tools/check-format.sh" tools/
cp "$tree/.clang-format" .
printf 'DisableFormat: true\n' > fixture/.clang-format
printf 'int  untouched( ){return 1;}\n\nint kept() { return 2; }\n' >old.cpp
printf 'int  moved( ){return 3;}\nint a() { return 1; }\nint b() { return 2; }\nint c() { return 3; }\nint other() { return 4; }\n' >moved.cpp
git add -A
git commit -q -m base

failures=0
# expect NAME pass|fail [TEXT...]: runs the check; a failure's output must hold
# each TEXT, and no run may name the untouched line.
expect() {
  local name=$1 want=$2
  shift 2
  local out status=0
  out=$(tools/check-format.sh 2>&1) || status=$?
  local got=pass
  [ "$status" -eq 0 ] || got=fail
  if [ "$got" != "$want" ]; then
    echo "FAIL $name: expected $want, got $got:"$'\n'"$out"
    failures=$((failures + 1))
    return
  fi
  for text in "$@"; do
    if ! grep -qF -- "$text" <<<"$out"; then
      echo "FAIL $name: the output lacks '$text':"$'\n'"$out"
      failures=$((failures + 1))
    fi
  done
  if grep -qF 'untouched' <<<"$out"; then
    echo "FAIL $name: it asks to format a line nobody changed:"$'\n'"$out"
    failures=$((failures + 1))
  fi
  echo "ok   $name"
}

# A branch: its changes are measured from where it left main.
git checkout -q -b work
printf 'int added() { return 5; }\n' >> old.cpp
git commit -qam "a formatted line"
expect "a formatted line beside unformatted ones" pass

printf 'int  sloppy( ){return 6;}\n' >> old.cpp
git commit -qam "an unformatted line"
expect "an unformatted line" fail "old.cpp" "sloppy"
git reset -q --hard HEAD^

mkdir moved
git mv moved.cpp moved/moved.cpp  # similar enough for git to see the move
sed -i 's/return 4/return 40/' moved/moved.cpp
git commit -qam "a move with a formatted edit"
expect "a moved file with one formatted edit" pass

printf 'int  frozen( ){return 7;}\n' > fixture/frozen.cpp
git add -A
git commit -qm "a file in a folder that turns formatting off"
expect "a folder with DisableFormat" pass

# main after the branch is merged, as CI clones it: the merge is measured
# against main's previous commit, so a bad line the branch brought fails there.
printf 'int  late( ){return 8;}\n' >> old.cpp
git commit -qam "an unformatted line, late"
git checkout -q main
git merge -q --no-ff -m merge work
expect "main after merging a branch with an unformatted line" fail "late"
VANT_FORMAT_BASE=HEAD tools/check-format.sh >/dev/null 2>&1 && echo "ok   an explicit base that leaves nothing to check" ||
  { echo "FAIL an explicit base of HEAD"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ]
