#!/usr/bin/env bash
# Recordings past 4 GiB, made in seconds from large Microsoft Video 1 frames
# (4096x2048, 9 MiB each, 10 a second) with a tone as their sound:
#   - saved to AVI, Matroska and MP4 as the program's Save does, with the
#     save's progress, its time, and what ffprobe reads of each output;
#   - left as a killed recorder leaves it, repaired with
#     corvalen-record --recover, and read by ffprobe (whole, and a seek near
#     its end) and, where installed, by gst-discoverer-1.0 (with
#     gstreamer1.0-libav for the decoder) and mediainfo.
# About 14 GB of disk at the most, under SAVE_DIR (a new directory under
# /var/tmp by default), deleted at the end.
#
# Usage: [FRAMES=480] bench/save_past_4gib.sh [BUILD_DIR]   (default: build)
set -euo pipefail

build_dir=$(realpath "${1:-build}")
frames=${FRAMES:-480}
generate=$build_dir/bench/corvalen-bench-large-recording
combine=$build_dir/bench/corvalen_combine
record=$build_dir/tools/corvalen-record
for program in "$generate" "$combine" "$record"; do
  [[ -x $program ]] || { echo "missing $program: build it first" >&2; exit 2; }
done
for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done

work=${SAVE_DIR:-$(mktemp -d /var/tmp/corvalen-4gib.XXXXXX)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

seconds_of() {
  local start
  start=$(date +%s.%N)
  "$@"
  awk -v t0="$start" -v t1="$(date +%s.%N)" 'BEGIN { printf "%.1f", t1 - t0 }' >"$work/took"
}

# probe FILE: size, streams, packets read and the duration ffprobe gives.
probe() {
  local size
  size=$(stat -c %s "$1")
  printf '  %s: %.2f GB (%s bytes); ' "$(basename "$1")" "$(awk -v s="$size" 'BEGIN { print s / 1e9 }')" "$size"
  printf 'video packets %s, ' \
    "$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1")"
  printf 'sound packets %s, ' \
    "$(ffprobe -v error -select_streams a:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1")"
  printf '%s s\n' "$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$1")"
}

echo "recording: $frames frames of 4096x2048, $((frames / 10)) s"
seconds_of "$generate" "$work/temp.avi" "$frames"
echo "  written in $(cat "$work/took") s"
ffmpeg -hide_banner -nostdin -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=44100" -ac 2 \
  -t "$((frames / 10))" -c:a pcm_s16le "$work/temp.wav"
probe "$work/temp.avi"

for kind in avi mkv mp4; do
  echo "save to $kind:"
  seconds_of "$combine" "$work/temp.avi" "$work/temp.wav" "$work/saved.$kind" 2>"$work/progress" ||
    echo "  the save failed: $(tail -n1 "$work/progress")"
  echo "  progress: $(grep -c '^saved' "$work/progress") steps ($(grep '^saved' "$work/progress" | head -n1 |
    cut -d' ' -f2)% to $(grep '^saved' "$work/progress" | tail -n1 | cut -d' ' -f2)%), $(cat "$work/took") s"
  [[ -f $work/saved.$kind ]] && probe "$work/saved.$kind"
  rm -f "$work/saved.$kind"
done
rm -f "$work/temp.avi"

echo "killed and repaired:"
"$generate" --killed "$work/killed.avi" "$frames"
probe "$work/killed.avi"
seconds_of "$record" --recover "$work/killed.avi" >"$work/recover.out" 2>&1 || true
echo "  corvalen-record --recover ($(cat "$work/took") s): $(tr '\n' ' ' <"$work/recover.out")"
probe "$work/killed.avi"
# A seek to nine tenths of the way: the first packet read from there.
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/killed.avi")
target=$(awk -v d="$duration" 'BEGIN { printf "%.1f", d * 0.9 }')
echo "  a seek to $target s reads first the packet at $(ffprobe -v error -read_intervals "$target%+#1" \
  -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 "$work/killed.avi" | head -n1) s"
if command -v gst-discoverer-1.0 >/dev/null; then
  echo "  gst-discoverer-1.0: $(gst-discoverer-1.0 "$work/killed.avi" 2>&1 | grep -E 'Duration|Seekable|video #|Missing|rror' |
    tr -s ' ' | tr '\n' ';')"
fi
if command -v mediainfo >/dev/null; then
  echo "  mediainfo: $(mediainfo --Inform='General;%FileSize% bytes, %Duration% ms, %Format%' "$work/killed.avi");" \
    "video frames $(mediainfo --Inform='Video;%FrameCount%' "$work/killed.avi")"
fi
