#!/usr/bin/env bash
# Times saving a Microsoft Video 1 recording with sound as MP4 (TAviWriter,
# re-encoding to H.264 and AAC) beside
# "ffmpeg -i in.avi -c:v libx264 -preset veryfast -c:a aac out.mp4" on the
# same inputs, in the same run, and compares size and quality (PSNR of each
# output against the recording).
# Usage: bench/share_vs_ffmpeg.sh [BUILD_DIR] [MINUTES] [RUNS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
minutes=${2:-10}
runs=${3:-1}
combine="$build/bench/corvalen_combine"
[[ -x $combine ]] || { echo "build $combine first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -nostdin -v error -y "$@"; }

# A screen-like picture: a still page of text with a moving part, 1280x720 at
# 10 fps. One minute is encoded once and looped by stream copy; every seventh
# frame is dropped, as a busy recorder leaves empty slots.
ff -f lavfi -i "testsrc2=size=1280x720:rate=10" -t 60 \
   -vf "drawtext=text='%{pts\:hms} Corvalen screen text sample 0123456789':fontsize=28:x=40:y=40:fontcolor=white,select='not(eq(mod(n\,7)\,3))',format=rgb555le" \
   -fps_mode passthrough -c:v msvideo1 "$work/minute.avi"
ff -stream_loop $((minutes - 1)) -i "$work/minute.avi" -c copy "$work/video.avi"
ff -f lavfi -i "sine=frequency=440:sample_rate=44100" -ac 2 -t $((minutes * 60)) -c:a pcm_s16le "$work/sound.wav"
echo "inputs: ${minutes} min, video $(du -h "$work/video.avi" | cut -f1), sound $(du -h "$work/sound.wav" | cut -f1)"

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# Against each frame of the recording, as a player shows the output then.
psnr() {
  ffmpeg -nostdin -i "$1" -i "$work/video.avi" -lavfi "[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[b][a]psnr" \
    -f null - 2>&1 | sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -1
}

ours=() theirs=()
for ((i = 0; i < runs; i++)); do
  rm -f "$work/ours.mp4" "$work/theirs.mp4"
  ours+=("$(seconds "$combine" "$work/video.avi" "$work/sound.wav" "$work/ours.mp4" 2>/dev/null)")
  theirs+=("$(seconds ff -i "$work/video.avi" -i "$work/sound.wav" -c:v libx264 -preset veryfast -c:a aac "$work/theirs.mp4")")
done
ours_s=$(printf '%s\n' "${ours[@]}" | median)
theirs_s=$(printf '%s\n' "${theirs[@]}" | median)
ours_bytes=$(stat -c %s "$work/ours.mp4")
theirs_bytes=$(stat -c %s "$work/theirs.mp4")
echo "corvalen save:  ${ours[*]} s (median $ours_s s), $ours_bytes bytes, PSNR $(psnr "$work/ours.mp4") dB"
echo "ffmpeg libx264: ${theirs[*]} s (median $theirs_s s), $theirs_bytes bytes, PSNR $(psnr "$work/theirs.mp4") dB"
awk -v a="$ours_s" -v b="$theirs_s" 'BEGIN { printf "time ratio: %.3f (target at most 1)\n", a / b }'
awk -v a="$ours_bytes" -v b="$theirs_bytes" 'BEGIN { printf "size ratio: %.3f (target at most 1)\n", a / b }'
