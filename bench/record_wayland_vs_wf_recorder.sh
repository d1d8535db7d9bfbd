#!/usr/bin/env bash
# Records a moving 1280x720 Wayland screen (the tests' headless desktop) with
# corvalen-record through the screen-sharing portal and with wf-recorder,
# same encoder and duration, one after the other in the same run, and
# compares frames kept and CPU seconds per recorded second: the recorder's
# own, and that of the desktop's processes it makes work (the portal and
# PipeWire, which only the portal's way needs, and the compositor, which
# both ways ask for pictures).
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
desktop_pid=$!
ticks_per_s=$(getconf CLK_TCK)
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

# desktop_ticks: "PORTAL COMPOSITOR", CPU ticks so far of the desktop's
# processes (this desktop's only, whatever else runs on the machine): the
# compositor, and the rest (the portal, its backend, PipeWire, WirePlumber,
# the session bus).
desktop_ticks() {
  local portal=0 compositor=0 pid comm ticks
  for pid in $(pgrep -P "$desktop_pid"); do
    read -r comm ticks < <(sed -E 's/^[0-9]+ \((.*)\) /\1 /' "/proc/$pid/stat" 2>/dev/null |
      awk '{ print $1, $13 + $14 }') || continue
    [[ -n $comm ]] || continue
    if [[ $comm == sway ]]; then compositor=$((compositor + ticks)); else portal=$((portal + ticks)); fi
  done
  echo "$portal $compositor"
}

# desktop_cpu BEFORE AFTER: "PORTAL COMPOSITOR" seconds per recorded second.
desktop_cpu() {
  awk -v b="$1" -v a="$2" -v t="$ticks_per_s" -v d="$duration_s" 'BEGIN {
    split(b, x, " "); split(a, y, " ");
    printf "%.3f %.3f", (y[1] - x[1]) / t / d, (y[2] - x[2]) / t / d }'
}

# kept FILE: frames that carry a picture.
kept() {
  ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"
}

# run_corvalen NAME FOURCC EXTRA...
run_corvalen() {
  local name=$1 fourcc=$2
  shift 2
  local before
  before=$(desktop_ticks)
  /usr/bin/time -f "%U %S" -o "$work/$name.time" \
    "$record" --screen portal --duration "$duration_s" --fps "$rate_fps" \
    --settings "$work/corvalen.ini" --compressor "$fourcc" "$@" "$work/$name.avi" >"$work/$name.log" 2>&1
  echo "$(kept "$work/$name.avi") $(cpu_per_second "$work/$name.time") $(desktop_cpu "$before" "$(desktop_ticks)")"
}

# run_wf_recorder NAME OPTIONS...: stopped by SIGINT after the duration.
run_wf_recorder() {
  local name=$1
  shift
  local before
  before=$(desktop_ticks)
  /usr/bin/time -f "%U %S" -o "$work/$name.time" \
    timeout -s INT "$duration_s" wf-recorder "$@" -f "$work/$name.avi" >"$work/$name.log" 2>&1 || true
  echo "$(kept "$work/$name.avi") $(cpu_per_second "$work/$name.time") $(desktop_cpu "$before" "$(desktop_ticks)")"
}

report() {
  local title=$1 ours=$2 theirs=$3
  local our_kept our_own our_portal our_compositor their_kept their_own their_portal their_compositor
  read -r our_kept our_own our_portal our_compositor <<<"$ours"
  read -r their_kept their_own their_portal their_compositor <<<"$theirs"
  local our_cpu their_cpu
  our_cpu=$(awk -v a="$our_own" -v b="$our_portal" -v c="$our_compositor" 'BEGIN { printf "%.3f", a + b + c }')
  their_cpu=$(awk -v a="$their_own" -v b="$their_portal" -v c="$their_compositor" 'BEGIN { printf "%.3f", a + b + c }')
  printf '\n%s\n' "$title"
  printf '  %-16s %6s   %s\n' "" "kept" "CPU s per s: own + portal and PipeWire + compositor = all"
  printf '  %-16s %6s   %.3f + %.3f + %.3f = %.3f\n' "corvalen-record" "$our_kept" "$our_own" "$our_portal" \
    "$our_compositor" "$our_cpu"
  printf '  %-16s %6s   %.3f + %.3f + %.3f = %.3f\n' "wf-recorder" "$their_kept" "$their_own" "$their_portal" \
    "$their_compositor" "$their_cpu"
  printf '  (corvalen-record: %d slots at %d fps; wf-recorder keeps every picture the desktop sends)\n' \
    $((duration_s * rate_fps)) "$rate_fps"
  awk -v ok="$our_kept" -v tk="$their_kept" -v oc="$our_cpu" -v tc="$their_cpu" \
    'BEGIN { printf "  ratios (corvalen / wf-recorder): frames kept %.3f, all CPU %.3f\n", ok / tk, oc / tc }'
}

# H.264 at its fastest preset. Quality 5490 is crf 23.
ours=$(run_corvalen h264_corvalen H264 --quality 5490 --key-frames 30)
theirs=$(run_wf_recorder h264_wf -c libx264 -p preset=ultrafast -p crf=23 -p g=30)
report "1280x720 Wayland, H.264 (libx264 ultrafast), ${duration_s} s" "$ours" "$theirs"

ours=$(run_corvalen msvc_corvalen MSVC --key-frames 26)
theirs=$(run_wf_recorder msvc_wf -c msvideo1 -x rgb555le)
report "1280x720 Wayland, Microsoft Video 1, ${duration_s} s" "$ours" "$theirs"
