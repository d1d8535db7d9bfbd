#!/usr/bin/env bash
# Records a moving 1280x720 Wayland screen (the tests' headless desktop) with
# corvalen-record through the screen-sharing portal and with wf-recorder,
# same encoder and duration, one after the other in the same run, and
# compares frames kept and CPU seconds per recorded second.
#
# Usage: bench/record_wayland_vs_wf_recorder.sh [BUILD_DIR]   (default: build)
# RATE_FPS sets our recording's exact rate (30); at 60 it has a slot for
# every picture a 60 Hz desktop sends, as many as wf-recorder can keep.
set -euo pipefail

build_dir=${1:-build}
record=$build_dir/tools/corvalen-record
animate=$build_dir/bench/corvalen-bench-animate
desktop=$build_dir/bench/corvalen-bench-wayland-desktop
duration_s=10
rate_fps=${RATE_FPS:-30}

for program in "$record" "$animate" "$desktop"; do
  [[ -x $program ]] || { echo "missing $program: build first" >&2; exit 2; }
done
for tool in wf-recorder ffprobe /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$desktop" "$work/env" &
pids+=($!)
for _ in $(seq 300); do [[ -s $work/env ]] && break; sleep 0.1; done
[[ -s $work/env ]] || { echo "the desktop did not start" >&2; exit 1; }
# shellcheck disable=SC1091
. "$work/env"
"$animate" &
pids+=($!)
sleep 1

# cpu_per_second TIME_FILE: (user + system) seconds per recorded second, from
# the last line (a stopped command gets a line about its status first).
cpu_per_second() { tail -n1 "$1" | awk -v d="$duration_s" '{ printf "%.3f", ($1 + $2) / d }'; }

# kept FILE: frames that carry a picture.
kept() {
  ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"
}

# run_corvalen NAME FOURCC EXTRA...
run_corvalen() {
  local name=$1 fourcc=$2
  shift 2
  /usr/bin/time -f "%U %S" -o "$work/$name.time" \
    "$record" --screen portal --duration "$duration_s" --fps "$rate_fps" \
    --compressor "$fourcc" "$@" "$work/$name.avi" >"$work/$name.log" 2>&1
  echo "$(kept "$work/$name.avi") $(cpu_per_second "$work/$name.time")"
}

# run_wf_recorder NAME OPTIONS...: stopped by SIGINT after the duration.
run_wf_recorder() {
  local name=$1
  shift
  /usr/bin/time -f "%U %S" -o "$work/$name.time" \
    timeout -s INT "$duration_s" wf-recorder "$@" -f "$work/$name.avi" >"$work/$name.log" 2>&1 || true
  echo "$(kept "$work/$name.avi") $(cpu_per_second "$work/$name.time")"
}

report() {
  local title=$1 ours=$2 theirs=$3
  read -r our_kept our_cpu <<<"$ours"
  read -r their_kept their_cpu <<<"$theirs"
  printf '\n%s\n' "$title"
  printf '  %-16s %8s %14s\n' "" "kept" "CPU s per s"
  printf '  %-16s %8s %14s\n' "corvalen-record" "$our_kept" "$our_cpu"
  printf '  %-16s %8s %14s\n' "wf-recorder" "$their_kept" "$their_cpu"
  printf '  (corvalen-record: %d slots at %d fps; wf-recorder keeps every picture the desktop sends)\n' \
    $((duration_s * rate_fps)) "$rate_fps"
  awk -v ok="$our_kept" -v tk="$their_kept" -v oc="$our_cpu" -v tc="$their_cpu" \
    'BEGIN { printf "  ratios (corvalen / wf-recorder): frames kept %.3f, CPU %.3f\n", ok / tk, oc / tc }'
}

# H.264 at its fastest preset. Quality 5490 is crf 23.
ours=$(run_corvalen h264_corvalen H264 --quality 5490 --key-frames 30)
theirs=$(run_wf_recorder h264_wf -c libx264 -p preset=ultrafast -p crf=23 -p g=30)
report "1280x720 Wayland, H.264 (libx264 ultrafast), ${duration_s} s" "$ours" "$theirs"

ours=$(run_corvalen msvc_corvalen MSVC --key-frames 26)
theirs=$(run_wf_recorder msvc_wf -c msvideo1 -x rgb555le)
report "1280x720 Wayland, Microsoft Video 1, ${duration_s} s" "$ours" "$theirs"
