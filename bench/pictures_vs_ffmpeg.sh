#!/usr/bin/env bash
# Counts the pictures that reach the file: corvalen-record and ffmpeg's
# x11grab record the same screen with the same encoder settings, one after
# the other in the same run, and the decoded files are read back. The
# animation draws its own number into each picture (testing/picture_number.h),
# so a picture never recorded is told from a slot left empty for an
# unchanged screen. For each case it prints, for both recorders, the
# distinct pictures in the file, the share of the animation's pictures
# shown while it recorded, the frames kept, the CPU seconds (user + system
# of the recording process) and the ratios, with the load average beside.
#
# Cases: 1080p60 animation with H.264 (libx264 ultrafast) and with
# Microsoft Video 1; 4K (3840x2160) at 30 with both; typing on a still
# full-HD desktop (H.264); 1080p30 animation and a still screen with both.
#
# Usage: bench/pictures_vs_ffmpeg.sh [BUILD_DIR]   (default: build)
# RUNS=N repeats the cases N times (default 1); SECONDS_EACH sets each
# recording's length (default 10); SOUND=0 records the picture alone (by
# default both recorders also record the desktop's sound); CASES picks
# cases by name (a space-separated list; default all).
set -euo pipefail

build_dir=${1:-build}
record=$build_dir/tools/corvalen-record
animate=$build_dir/bench/corvalen-bench-animate
count=$build_dir/bench/corvalen-bench-count-pictures
runs=${RUNS:-1}
duration_s=${SECONDS_EACH:-10}
sound=${SOUND:-1}
all_cases="h264_1080p60 msvc_1080p60 msvc_4k30 h264_4k30 typing_h264 h264_1080p30 msvc_1080p30 still_h264 still_msvc"
cases=${CASES:-$all_cases}

for program in "$record" "$animate" "$count"; do
  [[ -x $program ]] || { echo "missing $program: build the benchmarks first" >&2; exit 2; }
done
for tool in Xvfb pulseaudio ffmpeg ffprobe /usr/bin/time; do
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

# A private sound server whose only sink is "bench": both recorders take its
# monitor, the desktop's sound.
mkdir -p "$work/pulse" "$work/home"
chmod 700 "$work/pulse" "$work/home"
HOME=$work/home PULSE_RUNTIME_PATH=$work/pulse pulseaudio --daemonize=no --exit-idle-time=-1 --system=false \
  --disallow-exit --use-pid-file=false -n --disable-shm=yes --log-level=error \
  "--load=module-null-sink sink_name=bench sink_properties=device.description=bench" \
  "--load=module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" &
pids+=($!)
for _ in $(seq 100); do [[ -S $work/pulse/native ]] && break; sleep 0.1; done
export PULSE_SERVER=unix:$work/pulse/native
# The recordings' scratch folders go under the run's own directory.
export HOME=$work/home XDG_STATE_HOME=$work/state

# use_screen WIDTH HEIGHT: a private X server of that size (kept while the
# size stays the same).
x_server= x_size=
use_screen() {
  [[ $x_size == "$1x$2" ]] && return
  show_screen none
  if [[ -n $x_server ]]; then
    kill "$x_server" 2>/dev/null || true
    wait "$x_server" 2>/dev/null || true
  fi
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 "$1x$2x24" -nolisten tcp 3>"$work/display" 2>/dev/null &
  x_server=$!
  pids+=("$x_server")
  for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
  export DISPLAY=:$(head -n1 "$work/display")
  x_size=$1x$2
}

# show_screen none | still | typing | animation FPS: replaces the screen's content.
animator=
show_screen() {
  if [[ -n $animator ]]; then
    kill "$animator" 2>/dev/null || true
    wait "$animator" 2>/dev/null || true
    animator=
  fi
  case $1 in
    none) return ;;
    still) "$animate" --still & ;;
    typing) "$animate" --typing & ;;
    animation) "$animate" --fps "$2" & ;;
  esac
  animator=$!
  pids+=("$animator")
  sleep 1
}

# cpu_seconds TIME_FILE: "CPU WALL": user + system seconds written by
# /usr/bin/time, and the seconds the process ran.
cpu_seconds() { awk '{ printf "%.2f %.1f", $1 + $2, $3 }' "$1"; }

# kept_frames FILE: the video stream's frames that hold a picture.
kept_frames() {
  ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"
}

# pictures FILE: "DISTINCT FIRST LAST UNREADABLE FRAMES" of the numbered pictures it decodes to.
pictures() {
  ffmpeg -hide_banner -nostdin -loglevel error -i "$1" -map 0:v:0 -fps_mode passthrough \
    -vf "crop=1024:16:16:16,format=gray" -f rawvideo - | "$count"
}

# measure NAME SCREEN: "DISTINCT SHOWN KEPT CPU WALL" of a finished recording;
# DISTINCT and SHOWN are "-" for a screen without numbers.
measure() {
  local file=$work/$1.avi distinct first last rest
  if [[ ! -s $file ]]; then
    echo "- - 0 $(cpu_seconds "$work/$1.time")"
    return
  fi
  if [[ $2 == animation ]]; then
    read -r distinct first last rest < <(pictures "$file")
    echo "$distinct $((last - first + 1)) $(kept_frames "$file") $(cpu_seconds "$work/$1.time")"
  else
    echo "- - $(kept_frames "$file") $(cpu_seconds "$work/$1.time")"
  fi
}

# run_corvalen NAME WIDTH HEIGHT FPS FOURCC EXTRA...
run_corvalen() {
  local name=$1 width=$2 height=$3 fps=$4 fourcc=$5
  shift 5
  local with_sound=()
  [[ $sound == 1 ]] && with_sound=(--sound)
  /usr/bin/time -f "%U %S %e" -o "$work/$name.time" \
    "$record" --rect "0,0,$width,$height" --duration "$duration_s" --fps "$fps" --compressor "$fourcc" "$@" \
    "${with_sound[@]}" "$work/$name.avi" >"$work/$name.log" 2>&1 || echo "corvalen-record failed: $name" >&2
}

# run_ffmpeg NAME WIDTH HEIGHT FPS CODEC_OPTIONS...
run_ffmpeg() {
  local name=$1 width=$2 height=$3 fps=$4
  shift 4
  local sound_in=() sound_out=()
  if [[ $sound == 1 ]]; then
    # Without a deeper queue, the sound's input starves x11grab's.
    sound_in=(-thread_queue_size 1024 -f pulse -i bench.monitor)
    sound_out=(-c:a pcm_s16le)
  fi
  # Pictures waiting for a slow encoder stay in shared memory of the X
  # server's: a queue of 1024 4K pictures (34 GB) has the machine kill it.
  local pictures_queued=$((8 * 1024 * 1024 * 1024 / (width * height * 4)))
  ((pictures_queued > 1024)) && pictures_queued=1024
  /usr/bin/time -f "%U %S %e" -o "$work/$name.time" \
    ffmpeg -hide_banner -nostdin -loglevel error -thread_queue_size "$pictures_queued" -f x11grab -framerate "$fps" -video_size "${width}x${height}" \
    -i "$DISPLAY+0,0" "${sound_in[@]}" -t "$duration_s" "$@" "${sound_out[@]}" -y "$work/$name.avi" \
    2>"$work/$name.log" || echo "ffmpeg failed: $name" >&2
}

load() { awk '{ print $1 }' /proc/loadavg; }

# report TITLE OURS THEIRS LOAD: one case's table and ratios; the ratios
# also go to the summary.
report() {
  local title=$1 ours=$2 theirs=$3 load_before=$4
  read -r our_distinct our_shown our_kept our_cpu our_wall <<<"$ours"
  read -r their_distinct their_shown their_kept their_cpu their_wall <<<"$theirs"
  printf '\n%s (load %s)\n' "$title" "$load_before"
  printf '  %-16s %9s %7s %8s %6s %8s %7s\n' "" "distinct" "shown" "of shown" "kept" "CPU s" "wall s"
  for who in ours theirs; do
    local name distinct shown kept cpu wall share=-
    if [[ $who == ours ]]; then
      name=corvalen-record distinct=$our_distinct shown=$our_shown kept=$our_kept cpu=$our_cpu wall=$our_wall
    else
      name="ffmpeg x11grab" distinct=$their_distinct shown=$their_shown kept=$their_kept cpu=$their_cpu
      wall=$their_wall
    fi
    [[ $distinct != - ]] && share=$(awk -v d="$distinct" -v s="$shown" 'BEGIN { printf "%.1f%%", 100 * d / s }')
    printf '  %-16s %9s %7s %8s %6s %8s %7s\n' "$name" "$distinct" "$shown" "$share" "$kept" "$cpu" "$wall"
  done
  local ratios
  # CPU per frame kept too: a recorder that keeps more pictures codes more.
  ratios=$(awk -v od="$our_distinct" -v td="$their_distinct" -v oc="$our_cpu" -v tc="$their_cpu" \
    -v ok="$our_kept" -v tk="$their_kept" 'BEGIN {
    d = (od == "-" || td == "-" || td == 0) ? "-" : sprintf("%.3f", od / td)
    c = tc == 0 ? "-" : sprintf("%.3f", oc / tc)
    f = (tc == 0 || ok == 0 || tk == 0) ? "-" : sprintf("%.3f", (oc / ok) / (tc / tk))
    printf "distinct pictures %s, CPU %s, CPU per frame kept %s", d, c, f }')
  printf '  corvalen / ffmpeg: %s\n' "$ratios"
  printf '%-14s run %s  load %5s  %s\n' "$current_case" "$run" "$load_before" "$ratios" >>"$work/summary"
}

# compare CASE WIDTH HEIGHT FPS SCREEN CODEC TITLE
compare() {
  local name=$1 width=$2 height=$3 fps=$4 screen=$5 codec=$6 title=$7 ours theirs load_before
  current_case=$name
  use_screen "$width" "$height"
  if [[ $screen == animation ]]; then show_screen animation "$fps"; else show_screen "$screen"; fi
  load_before=$(load)
  if [[ $codec == H264 ]]; then
    # libx264 at its fastest preset; quality 5490 is crf 23. A key frame a second.
    run_corvalen "${name}_ours" "$width" "$height" "$fps" H264 --quality 5490 --key-frames "$fps"
    run_ffmpeg "${name}_ffmpeg" "$width" "$height" "$fps" -c:v libx264 -preset ultrafast -crf 23 -g "$fps" \
      -pix_fmt yuv420p
  else
    # ffmpeg's key-frame spacing (keyint_min 25: a key frame every 26) and our default quality.
    run_corvalen "${name}_ours" "$width" "$height" "$fps" MSVC --key-frames 26
    run_ffmpeg "${name}_ffmpeg" "$width" "$height" "$fps" -c:v msvideo1
  fi
  ours=$(measure "${name}_ours" "$screen")
  theirs=$(measure "${name}_ffmpeg" "$screen")
  report "$title, ${duration_s} s" "$ours" "$theirs" "$load_before"
  rm -f "$work/${name}_ours.avi" "$work/${name}_ffmpeg.avi"
}

run_case() {
  case $1 in
    h264_1080p60) compare "$1" 1920 1080 60 animation H264 "1080p60 animation, H.264 ultrafast" ;;
    msvc_1080p60) compare "$1" 1920 1080 60 animation MSVC "1080p60 animation, Microsoft Video 1" ;;
    msvc_4k30) compare "$1" 3840 2160 30 animation MSVC "4K30 animation, Microsoft Video 1" ;;
    h264_4k30) compare "$1" 3840 2160 30 animation H264 "4K30 animation, H.264 ultrafast" ;;
    typing_h264) compare "$1" 1920 1080 30 typing H264 "typing on a still full-HD desktop at 30, H.264 ultrafast" ;;
    h264_1080p30) compare "$1" 1920 1080 30 animation H264 "1080p30 animation, H.264 ultrafast" ;;
    msvc_1080p30) compare "$1" 1920 1080 30 animation MSVC "1080p30 animation, Microsoft Video 1" ;;
    still_h264) compare "$1" 1920 1080 30 still H264 "still full-HD screen at 30, H.264 ultrafast" ;;
    still_msvc) compare "$1" 1920 1080 30 still MSVC "still full-HD screen at 30, Microsoft Video 1" ;;
    *) echo "unknown case $1 (cases: $all_cases)" >&2; exit 2 ;;
  esac
}

# The 4K cases run together, so that the X server is started once per size.
ordered=()
for size in 1080 4k; do
  for name in $cases; do
    [[ ($size == 4k && $name == *4k*) || ($size == 1080 && $name != *4k*) ]] && ordered+=("$name")
  done
done
: >"$work/summary"
for run in $(seq "$runs"); do
  echo "== run $run of $runs (sound: $([[ $sound == 1 ]] && echo on || echo off))"
  for name in "${ordered[@]}"; do run_case "$name"; done
done
printf '\nSummary (corvalen / ffmpeg, same run):\n'
sort -s -k1,1 "$work/summary"
