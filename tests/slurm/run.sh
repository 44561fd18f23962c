#!/usr/bin/env bash
# vant-capture-slurm through a real one-machine Slurm cluster:
#   run.sh BINDIR COMPARE SAMPLE.zab
# BINDIR holds vant-player and vant-capture-slurm, COMPARE is test_slurm_compare.
#  0. a demo that does not load fails in seconds, before anything is submitted;
#  1. four segments give the file of one whole capture: the same streams, frame
#     count, duration and decoded pictures (lossless, --crf 0) and the sound of
#     the WAV capture; the work folder is gone afterwards;
#  2. a segment task killed while it captures is named with its job and log,
#     and --resume captures that segment alone and joins (Matroska, where the
#     joined pictures' decoding times are made, not copied);
#  3. --no-wait returns with the job ids while the jobs are queued, and the
#     jobs finish the video on their own (WebM: VP9 and Opus).
# Needs root (slurmd starts jobs as their users, as in CI); skipped otherwise.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the test's Slurm daemons run as root"
  exit 77
fi
bin=$1
compare=$2
sample=$3
here=$(cd "$(dirname "$0")" && pwd)
started=$(date +%s%N)

tmp=$(mktemp -d /tmp/vant-slurm-test.XXXXXX)
# shellcheck source=cluster.sh
. "$here/cluster.sh"
cleanup() {
  vant_cluster_stop
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo "FAIL: $*" >&2
  for f in "$tmp"/*.err; do
    [ -f "$f" ] && { echo "--- $f"; cat "$f"; } >&2
  done
  exit 1
}
step() { echo "== $1 (at $(( ($(date +%s%N) - started) / 1000000 )) ms)"; }

vant_cluster_start 4 || fail "the cluster did not come up"
# The tasks render without a display; the single capture does as well.
unset DISPLAY WAYLAND_DISPLAY
export SDL_AUDIODRIVER=dummy
opts=(--fps 5 --size 64x36)

step "single-machine captures"
pids=()
for target in whole.mp4 whole.mkv whole.webm sound.wav; do
  "$bin/vant-player" --capture "$tmp/$target" "${opts[@]}" $([ "$target" = sound.wav ] || echo --crf 0) --quiet \
    "$sample" 2> "$tmp/$target.err" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || fail "a single-machine capture failed"; done
rm "$tmp"/*.err

step "a broken demo"
echo "not an archive" > "$tmp/broken.zab"
status=0
"$bin/vant-capture-slurm" --wait --segments 4 "${opts[@]}" "$tmp/broken.zab" "$tmp/broken.mp4" \
  > "$tmp/broken.out" 2> "$tmp/broken.err" || status=$?
[ "$status" -eq 1 ] || fail "a broken demo gave exit status $status"
grep -q "does not load" "$tmp/broken.err" || fail "no word that the demo does not load"
[ -z "$(squeue --noheader --format=%i)" ] || fail "jobs were submitted for a broken demo"
ls -A "$tmp" | grep -q "capture-" && fail "a work folder was left: $(ls -A "$tmp")"
rm "$tmp/broken.out" "$tmp/broken.err"

step "four segments through Slurm"
"$bin/vant-capture-slurm" --wait --segments 4 "${opts[@]}" --crf 0 "$sample" "$tmp/four.mp4" \
  > "$tmp/four.out" 2> "$tmp/four.err" || fail "vant-capture-slurm failed"
grep -q "in 4 segments" "$tmp/four.err" || fail "not four segments"
"$compare" "$tmp/whole.mp4" "$tmp/four.mp4" "$tmp/sound.wav" || fail "the joined video differs"
ls -A "$tmp" | grep -q "capture-\|\.part" && fail "files left beside the video: $(ls -A "$tmp")"

step "a killed segment, then --resume"
work=$tmp/work
"$bin/vant-capture-slurm" --wait --keep --workdir "$work" --segments 4 "${opts[@]}" --crf 0 "$sample" \
  "$tmp/resumed.mkv" > "$tmp/killed.out" 2> "$tmp/killed.err" &
front=$!
array=
for _ in $(seq 1 300); do
  array=$(sed -n 's/^capture job array \([0-9]*\) .*/\1/p' "$tmp/killed.out")
  [ -n "$array" ] && break
  sleep 0.05
done
[ -n "$array" ] || fail "no job array submitted"
killed=
for _ in $(seq 1 600); do
  if [ "$(squeue --noheader --jobs="${array}_1" --format=%T 2>/dev/null)" = RUNNING ]; then
    scancel --signal=KILL --full "${array}_1"
    killed=1
    break
  fi
  sleep 0.05
done
[ -n "$killed" ] || fail "segment 1 never ran"
status=0
wait "$front" || status=$?
[ "$status" -eq 1 ] || fail "a killed segment gave exit status $status"
grep -q "segment 1 (frames" "$tmp/killed.err" || fail "the killed segment is not named"
grep -q "Slurm job ${array}_1 " "$tmp/killed.err" || fail "its job is not named"
grep -q "the last lines of $work/logs/task-1.log" "$tmp/killed.err" || fail "its log is not shown"
grep -q -- "--resume $work" "$tmp/killed.err" || fail "no word on --resume"
[ -e "$work/segment-0001.mkv" ] && fail "the killed segment was kept as complete"
[ -e "$tmp/resumed.mkv" ] && fail "a video was joined without a segment"
done_before=$(stat -c '%n %i %Y' "$work"/segment-000[023].mkv "$work/sound.wav") || fail "segments 0, 2, 3 missing"
cat "$tmp/killed.err"

"$bin/vant-capture-slurm" --resume "$work" --wait > "$tmp/resume.out" 2> "$tmp/resume.err" ||
  fail "--resume failed"
cat "$tmp/resume.err"
grep -q "3 of 4 segments complete, the sound too" "$tmp/resume.err" || fail "resume did not see the complete parts"
grep -q "^capture job array [0-9]* (1 task)" "$tmp/resume.out" || fail "resume did not submit segment 1 alone"
[ "$(stat -c '%n %i %Y' "$work"/segment-000[023].mkv "$work/sound.wav")" = "$done_before" ] ||
  fail "resume captured complete segments again"
"$compare" "$tmp/whole.mkv" "$tmp/resumed.mkv" "$tmp/sound.wav" || fail "the resumed video differs"

step "--no-wait"
before=$(date +%s%N)
"$bin/vant-capture-slurm" --no-wait --segment-length 15000 "${opts[@]}" --crf 0 "$sample" "$tmp/later.webm" \
  > "$tmp/later.out" 2> "$tmp/later.err" || fail "--no-wait failed"
cat "$tmp/later.out"
join=$(sed -n 's/^join job \([0-9]*\)$/\1/p' "$tmp/later.out")
grep -q "^capture job array [0-9]* (4 tasks)" "$tmp/later.out" || fail "no array id (3 segments and the sound)"
[ -n "$join" ] || fail "no join job id"
[ -n "$(squeue --noheader --jobs="$join" --format=%T)" ] || fail "returned after the join had run"
echo "returned after $(( ($(date +%s%N) - before) / 1000000 )) ms with the jobs queued"
for _ in $(seq 1 1200); do
  [ -z "$(squeue --noheader --jobs="$join" --format=%T 2>/dev/null)" ] && break
  sleep 0.1
done
[ -f "$tmp/later.webm" ] || fail "the jobs did not finish the video"
"$compare" "$tmp/whole.webm" "$tmp/later.webm" "$tmp/sound.wav" 40 || fail "the WebM video differs"
ls -A "$tmp" | grep -q "capture-\|\.part" && fail "files left beside the video: $(ls -A "$tmp")"

step "done"
