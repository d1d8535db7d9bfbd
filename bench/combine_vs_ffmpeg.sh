#!/usr/bin/env bash
# Times TAviWriter's combine beside "ffmpeg -c copy" on the same inputs: a
# 10-minute 1280x720 video-only AVI at 10 fps with skipped frames, as a
# recording leaves it, and a 10-minute 44100 Hz stereo WAV.
# Usage: bench/combine_vs_ffmpeg.sh [BUILD_DIR] [RUNS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
runs=${2:-5}
combine="$build/bench/corvalen_combine"
[[ -x $combine ]] || { echo "build $combine first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -nostdin -v error -y "$@"; }

# Ten seconds encoded once and looped by stream copy keep the set-up short.
# Every seventh frame is dropped, so the video has skipped positions.
ff -f lavfi -i "testsrc2=size=1280x720:rate=10" -t 10 \
   -vf "select='not(eq(mod(n\,7)\,3))'" -fps_mode passthrough -c:v mjpeg -q:v 8 "$work/ten.avi"
ff -stream_loop 59 -i "$work/ten.avi" -c copy "$work/video.avi"
ff -f lavfi -i "sine=frequency=440:sample_rate=44100" -ac 2 -t 600 -c:a pcm_s16le "$work/sound.wav"
echo "inputs: video $(du -h "$work/video.avi" | cut -f1), sound $(du -h "$work/sound.wav" | cut -f1)"

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

ours=() theirs=()
for ((i = 0; i < runs; i++)); do
  rm -f "$work/ours.avi" "$work/theirs.avi"
  ours+=("$(seconds "$combine" "$work/video.avi" "$work/sound.wav" "$work/ours.avi")")
  theirs+=("$(seconds ff -i "$work/video.avi" -i "$work/sound.wav" -c copy "$work/theirs.avi")")
done
ours_s=$(printf '%s\n' "${ours[@]}" | median)
theirs_s=$(printf '%s\n' "${theirs[@]}" | median)
echo "corvalen combine: ${ours[*]} s (median $ours_s s), $(du -h "$work/ours.avi" | cut -f1)"
echo "ffmpeg -c copy:   ${theirs[*]} s (median $theirs_s s), $(du -h "$work/theirs.avi" | cut -f1)"
awk -v a="$ours_s" -v b="$theirs_s" 'BEGIN { printf "ratio: %.3f (target at most 1.2)\n", a / b }'
# Both must have done the same work: the same packets in the same order.
packets() { ffprobe -v error -show_entries packet=stream_index,pts,size -of csv "$1"; }
if cmp -s <(packets "$work/ours.avi") <(packets "$work/theirs.avi"); then
  echo "outputs hold the same packets in the same order"
else
  echo "outputs differ in their packets" >&2
  exit 1
fi
