#!/bin/sh
# A trimmed AVI save of a 10-minute recording against the whole one's save,
# in the same run: prints both times and their ratio (the goal: at most 2).
# The recording is Microsoft Video 1 at 10 frames a second with a key frame
# every 5 s and 44.1 kHz stereo sound; the span starts and ends between key
# frames, so its first pictures are encoded anew.
# Usage: bench/trim_save.sh BUILD_DIR
set -eu
build=${1:?usage: $0 BUILD_DIR}
combine="$build/bench/corvalen_combine"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -f lavfi -i "testsrc2=size=640x360:rate=10" -t 600 -c:v msvideo1 -g 50 -an "$work/video.avi"
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 600 -ac 2 -c:a pcm_s16le "$work/sound.wav"
seconds() { date +%s.%N; }
# Each save runs five times, the two kinds taking turns, and the medians are
# compared, so that a burst of other work on the machine sways one run only.
runs=5
: >"$work/times"
for run in $(seq "$runs"); do
  t0=$(seconds)
  "$combine" "$work/video.avi" "$work/sound.wav" "$work/whole.avi" 2>/dev/null
  t1=$(seconds)
  "$combine" "$work/video.avi" "$work/sound.wav" "$work/trimmed.avi" 12.3 587.7 2>/dev/null
  t2=$(seconds)
  echo "$t0 $t1 $t2" >>"$work/times"
done
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
whole=$(awk '{ print $2 - $1 }' "$work/times" | median)
trimmed=$(awk '{ print $3 - $2 }' "$work/times" | median)
awk -v w="$whole" -v t="$trimmed" -v n="$runs" 'BEGIN {
  printf "whole save %.2f s, trimmed save %.2f s (medians of %d), ratio %.2f\n", w, t, n, t / w
}'
