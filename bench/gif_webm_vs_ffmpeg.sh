#!/usr/bin/env bash
# A 30 s 1280x720 desktop recording (a page of text under a title bar, and a
# window moving across it), recorded with Microsoft Video 1 at 15 fps, saved
# by TAviWriter as a GIF animation and as WebM, each beside ffmpeg in the
# same run:
#   GIF:  ffmpeg's two passes, palettegen then paletteuse, at the same rate
#         and size (15 fps, full size);
#   WebM: ffmpeg -c:v libvpx-vp9 -deadline good -cpu-used 4 -crf 32 -b:v 0
#         -pix_fmt yuv420p -c:a libopus, at the same quality setting as ours.
#         Left to itself, ffmpeg would encode this RGB recording as VP9 in
#         4:4:4 RGB (profile 1), which browsers do not all play, and which
#         would not be the same quality setting as ours.
# Prints the time, size and SSIM (against the recording, at the output's
# rate) of each, their ratios, and the load before each run.
# Usage: bench/gif_webm_vs_ffmpeg.sh [BUILD_DIR] [RUNS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
runs=${2:-1}
combine="$build/bench/corvalen_combine"
[[ -x $combine ]] || { echo "build $combine first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -nostdin -v error -y "$@"; }

lines=""
for i in $(seq 0 14); do
  lines+=",drawtext=text='Line $i of the editor  int main  return corvalen save $i plus 31':fontsize=20:x=20:y=$((60 + i * 30)):fontcolor=black"
done
ff -f lavfi -i "color=c=0xf2f2f2:size=1280x720:rate=15" -f lavfi -i "testsrc2=size=400x260:rate=15" -t 30 \
   -filter_complex "[0:v]drawbox=x=0:y=0:w=1280:h=36:color=0x3050a0:t=fill${lines}[page];[1:v]drawbox=x=0:y=0:w=400:h=24:color=0x404040:t=fill[window];[page][window]overlay=x='40+t*25':y='300+60*sin(t)',format=rgb555le" \
   -c:v msvideo1 "$work/video.avi"
ff -f lavfi -i "sine=frequency=440:sample_rate=44100" -ac 2 -t 30 -c:a pcm_s16le "$work/sound.wav"

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
load() { uptime | sed 's/.*load average: //'; }
# Against the recording at the output's rate, in RGB, as a player shows it.
# Both start at 0: a WebM file's picture starts a few milliseconds late, as
# the muxer moves every stream to make room for Opus's lead-in, and the
# comparison would otherwise pair each picture with the one before.
ssim() {
  ffmpeg -nostdin -i "$1" -i "$work/video.avi" \
    -lavfi "[0:v]setpts=PTS-STARTPTS,fps=$2,format=rgb24[a];[1:v]setpts=PTS-STARTPTS,fps=$2,format=rgb24[b];[b][a]ssim" \
    -f null - 2>&1 |
    sed -n 's/.*SSIM.* All:\([0-9.]*\).*/\1/p' | tail -1
}
ffmpeg_gif() {
  ff -i "$work/video.avi" -vf "fps=15,palettegen" "$work/palette.png"
  ff -i "$work/video.avi" -i "$work/palette.png" -lavfi "fps=15[x];[x][1:v]paletteuse" "$work/theirs.gif"
}
ffmpeg_webm() {
  ff -i "$work/video.avi" -i "$work/sound.wav" -c:v libvpx-vp9 -deadline good -cpu-used 4 -crf 32 -b:v 0 \
     -pix_fmt yuv420p -c:a libopus "$work/theirs.webm"
}

compare() {  # KIND FPS
  local kind=$1 fps=$2 ours=() theirs=()
  for ((i = 0; i < runs; i++)); do
    rm -f "$work/ours.$kind" "$work/theirs.$kind"
    echo "load before run $((i + 1)) ($kind): $(load)"
    ours+=("$(seconds "$combine" "$work/video.avi" "$work/sound.wav" "$work/ours.$kind" 2>/dev/null)")
    theirs+=("$(seconds "ffmpeg_$kind")")
  done
  local ours_s theirs_s ours_bytes theirs_bytes
  ours_s=$(printf '%s\n' "${ours[@]}" | median)
  theirs_s=$(printf '%s\n' "${theirs[@]}" | median)
  ours_bytes=$(stat -c %s "$work/ours.$kind")
  theirs_bytes=$(stat -c %s "$work/theirs.$kind")
  echo "$kind corvalen: ${ours[*]} s (median $ours_s s), $ours_bytes bytes, SSIM $(ssim "$work/ours.$kind" "$fps")"
  echo "$kind ffmpeg:   ${theirs[*]} s (median $theirs_s s), $theirs_bytes bytes, SSIM $(ssim "$work/theirs.$kind" "$fps")"
  awk -v a="$ours_s" -v b="$theirs_s" -v k="$kind" 'BEGIN { printf "%s time ratio: %.3f (target at most 1)\n", k, a / b }'
  awk -v a="$ours_bytes" -v b="$theirs_bytes" -v k="$kind" 'BEGIN { printf "%s size ratio: %.3f\n", k, a / b }'
}

echo "input: 30 s, 1280x720, 15 fps, video $(du -h "$work/video.avi" | cut -f1)"
compare gif 15
compare webm 15
echo "load after: $(load)"
