#!/usr/bin/env bash
# Records 1920x1080 screens with corvalen-record and with ffmpeg's x11grab,
# same encoder, size, rate and duration, one after the other in the same run,
# and compares frames kept, empty slots, distinct pictures and CPU seconds.
# Three screens: a still desktop, a line of text typed into a page (10
# characters a second), and a full-screen animation.
#
# Usage: bench/record_vs_ffmpeg.sh [BUILD_DIR]   (default: build)
set -euo pipefail

build_dir=${1:-build}
record=$build_dir/tools/corvalen-record
animate=$build_dir/bench/corvalen-bench-animate
duration_s=10
rate_fps=30

for program in "$record" "$animate"; do
  [[ -x $program ]] || { echo "missing $program: build first" >&2; exit 2; }
done
for tool in Xvfb ffmpeg ffprobe /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A private X server; it tells us its display number.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")

# show_screen [--still | --typing]: replaces the screen's content.
animator=
show_screen() {
  if [[ -n $animator ]]; then
    kill "$animator" 2>/dev/null || true
    wait "$animator" 2>/dev/null || true
  fi
  "$animate" "$@" &
  animator=$!
  pids+=("$animator")
  sleep 1
}

# cpu_seconds TIME_FILE: user + system seconds written by /usr/bin/time.
cpu_seconds() { awk '{ printf "%.2f", $1 + $2 }' "$1"; }

# frames FILE: "KEPT EMPTY". Both recorders leave the slots they missed as
# empty chunks, which the stream's length counts and a demuxer skips.
frames() {
  local slots kept
  IFS=, read -r slots kept < <(ffprobe -v error -select_streams v:0 -count_packets \
    -show_entries stream=nb_frames,nb_read_packets -of csv=p=0 "$1")
  echo "$kept $((slots - kept)) $(distinct_pictures "$1")"
}

# distinct_pictures FILE: how many different pictures its frames decode to.
distinct_pictures() {
  ffmpeg -hide_banner -nostdin -loglevel error -i "$1" -f framemd5 - | grep -v '^#' | awk -F, '{ print $6 }' |
    sort -u | wc -l
}

# run_corvalen NAME WIDTH HEIGHT FOURCC EXTRA...
run_corvalen() {
  local name=$1 width=$2 height=$3 fourcc=$4
  shift 4
  /usr/bin/time -f "%U %S" -o "$work/$name.time" \
    "$record" --rect "0,0,$width,$height" --duration "$duration_s" --fps "$rate_fps" \
    --compressor "$fourcc" "$@" "$work/$name.avi" >"$work/$name.log" 2>&1
  echo "$(frames "$work/$name.avi") $(cpu_seconds "$work/$name.time")"
}

# run_ffmpeg NAME WIDTH HEIGHT CODEC_OPTIONS...
run_ffmpeg() {
  local name=$1 width=$2 height=$3
  shift 3
  /usr/bin/time -f "%U %S" -o "$work/$name.time" \
    ffmpeg -hide_banner -nostdin -loglevel error -f x11grab -framerate "$rate_fps" \
    -video_size "${width}x${height}" -i "$DISPLAY+0,0" -t "$duration_s" "$@" -y "$work/$name.avi" \
    2>"$work/$name.log"
  echo "$(frames "$work/$name.avi") $(cpu_seconds "$work/$name.time")"
}

report() {
  local title=$1 ours=$2 theirs=$3
  read -r our_kept our_empty our_distinct our_cpu <<<"$ours"
  read -r their_kept their_empty their_distinct their_cpu <<<"$theirs"
  printf '\n%s\n' "$title"
  printf '  %-16s %8s %8s %9s %10s\n' "" "kept" "empty" "distinct" "CPU s"
  printf '  %-16s %8s %8s %9s %10s\n' "corvalen-record" "$our_kept" "$our_empty" "$our_distinct" "$our_cpu"
  printf '  %-16s %8s %8s %9s %10s\n' "ffmpeg x11grab" "$their_kept" "$their_empty" "$their_distinct" "$their_cpu"
  awk -v ok="$our_kept" -v tk="$their_kept" -v oc="$our_cpu" -v tc="$their_cpu" \
    'BEGIN { printf "  ratios (corvalen / ffmpeg): frames kept %.3f, CPU %.3f\n", ok / tk, oc / tc }'
}

# compare NAME TITLE: H.264 and Microsoft Video 1 of the whole screen.
compare() {
  local screen=$1 title=$2 ours theirs
  # H.264 at its fastest preset. Quality 5490 is crf 23.
  ours=$(run_corvalen "h264_${screen}_corvalen" 1920 1080 H264 --quality 5490 --key-frames 30)
  theirs=$(run_ffmpeg "h264_${screen}_ffmpeg" 1920 1080 -c:v libx264 -preset ultrafast -crf 23 -g 30 -pix_fmt yuv420p)
  report "$title, 1920x1080, H.264 (libx264 ultrafast), ${duration_s} s at ${rate_fps} fps" \
    "$ours" "$theirs"
  # Microsoft Video 1 at ffmpeg's key-frame spacing (keyint_min 25: a key
  # frame every 26) and our default quality.
  ours=$(run_corvalen "msvc_${screen}_corvalen" 1920 1080 MSVC --key-frames 26)
  theirs=$(run_ffmpeg "msvc_${screen}_ffmpeg" 1920 1080 -c:v msvideo1)
  report "$title, 1920x1080, Microsoft Video 1, ${duration_s} s at ${rate_fps} fps" \
    "$ours" "$theirs"
}

show_screen --still
compare still "still desktop"
show_screen --typing
compare typing "typing"
show_screen
compare animation "full-screen animation"

# Microsoft Video 1 on a 640x480 corner of the animation; a key frame every 26.
ours=$(run_corvalen msvc_corvalen 640 480 MSVC --key-frames 26)
theirs=$(run_ffmpeg msvc_ffmpeg 640 480 -c:v msvideo1)
report "full-screen animation, 640x480 corner, Microsoft Video 1, ${duration_s} s at ${rate_fps} fps" \
  "$ours" "$theirs"
