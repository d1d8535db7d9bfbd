#!/usr/bin/env bash
# A long recording of a whole full-HD screen at 30 frames per second with
# sound, as corvalen-record makes it with its default compressor (Microsoft
# Video 1): an ordinary desktop (a window moving, a line of text typed) and,
# at the start and near the end, a window that flashes as a beep plays.
# Two runs side by side, each on its own X server and sound server:
#   whole:  SOAK_MINUTES long; reports the recorder's resident memory over
#           the run, frames kept and dropped, each beep's offset from the
#           first frame of its flash at the start and the end, and whether
#           the file decodes whole;
#   killed: killed with SIGKILL after KILL_AT_MINUTES, then, once the whole
#           run has ended too, recovered with corvalen-record --recover;
#           reports how much of the recording before the kill the recovered
#           file keeps.
# Files go to SOAK_DIR (a new directory under /var/tmp by default), on a real
# disk: this desktop writes about 230 MB a minute (14 GB an hour), the killed
# run 11.5 GB more, and the saved, repaired and recovered copies as much
# again: have 60 GB free. They are deleted at the end unless SOAK_KEEP=1.
#
# Usage: [SOAK_MINUTES=60] [KILL_AT_MINUTES=50] bench/soak_hour.sh [BUILD_DIR]
#   (build the corvalen-record, corvalen-bench-animate and
#   corvalen-bench-flash-beep targets first; try SOAK_MINUTES=2
#   KILL_AT_MINUTES=1 before an hour)
set -euo pipefail

build_dir=$(realpath "${1:-build}")
minutes=${SOAK_MINUTES:-60}
kill_at_minutes=${KILL_AT_MINUTES:-50}
record=$build_dir/tools/corvalen-record
animate=$build_dir/bench/corvalen-bench-animate
stimulus=$build_dir/bench/corvalen-bench-flash-beep
rate_fps=30
# The flashing window, and how long each stimulus runs: a flash and beep a second.
flash_left=100 flash_top=80 flash_size=64
stimulus_s=15
sample_every_s=30

for program in "$record" "$animate" "$stimulus"; do
  [[ -x $program ]] || { echo "missing $program: build it first" >&2; exit 2; }
done
for tool in Xvfb pulseaudio ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done
if ((kill_at_minutes >= minutes)); then
  echo "KILL_AT_MINUTES ($kill_at_minutes) must be less than SOAK_MINUTES ($minutes)" >&2
  exit 2
fi

work=${SOAK_DIR:-$(mktemp -d /var/tmp/corvalen-soak.XXXXXX)}
mkdir -p "$work"
pids=()
# Each run is a subshell with servers of its own, which it ends itself.
end_children() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
cleanup() {
  end_children
  [[ ${SOAK_KEEP:-0} == 1 ]] || rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
elapsed_since() { awk -v t0="$1" -v t1="$(now)" 'BEGIN { printf "%.1f", t1 - t0 }'; }

# start_desktop DIR: an X server, a sound server whose only sink is "soak"
# (so that its monitor is the desktop's sound), and the moving desktop;
# exports DISPLAY and PULSE_SERVER for what runs after it in this shell.
start_desktop() {
  local dir=$1
  mkdir -p "$dir/pulse" "$dir/home"
  chmod 700 "$dir/pulse" "$dir/home"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [[ -s $dir/display ]] && break; sleep 0.1; done
  export DISPLAY=:$(head -n1 "$dir/display")
  HOME=$dir/home PULSE_RUNTIME_PATH=$dir/pulse pulseaudio --daemonize=no --exit-idle-time=-1 --system=false \
    --disallow-exit --use-pid-file=false -n --disable-shm=yes --log-level=error \
    "--load=module-null-sink sink_name=soak sink_properties=device.description=soak" \
    "--load=module-native-protocol-unix socket=$dir/pulse/native auth-anonymous=1" &
  pids+=($!)
  for _ in $(seq 100); do [[ -S $dir/pulse/native ]] && break; sleep 0.1; done
  export PULSE_SERVER=unix:$dir/pulse/native
  "$animate" --desktop &
  pids+=($!)
  # The recordings' scratch folders go under the run's own directory.
  export HOME=$dir/home XDG_STATE_HOME=$dir/state
}

# flash_and_beep DIR NAME: one stimulus, its own timing errors kept in DIR/NAME.stimulus.
flash_and_beep() {
  "$stimulus" soak "$flash_left" "$flash_top" "$flash_size" "$stimulus_s" >"$1/$2.stimulus" 2>&1 ||
    echo "stimulus failed: $(cat "$1/$2.stimulus")" >&2
}

# sample_memory PID FILE: "SECONDS RSS_KIB" every sample_every_s while PID runs.
sample_memory() {
  local pid=$1 file=$2 start rss
  start=$(now)
  while rss=$(ps -o rss= -p "$pid" 2>/dev/null); do
    echo "$(elapsed_since "$start") $rss" >>"$file"
    sleep "$sample_every_s"
  done
}

# wait_for_file PATTERN: waits until a file matching it has data; prints its name.
wait_for_file() {
  local found
  for _ in $(seq 600); do
    found=$(compgen -G "$1" | head -n1 || true)
    if [[ -n $found && -s $found ]]; then
      echo "$found"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# whole_run DIR: records for the whole soak, then saves the output.
whole_run() {
  local dir=$1 pid start
  start_desktop "$dir"
  nice -n -5 "$record" --sound --fps "$rate_fps" --duration "$((minutes * 60))" "$dir/whole.avi" \
    >"$dir/record.out" 2>"$dir/record.err" &
  pid=$!
  sample_memory "$pid" "$dir/memory" &
  wait_for_file "$dir/state/corvalen/record-$pid/temp.avi" >/dev/null
  start=$(now)
  flash_and_beep "$dir" start
  sleep "$(awk -v s="$minutes" -v t="$(elapsed_since "$start")" -v d="$stimulus_s" \
    'BEGIN { w = s * 60 - t - d - 10; print (w > 0 ? w : 0) }')"
  flash_and_beep "$dir" end
  wait "$pid" || echo "corvalen-record ended with $?" >&2
  echo "$((minutes * 60))" >"$dir/recorded_s"
}

# killed_run DIR: records, and is killed.
killed_run() {
  local dir=$1 pid start scratch
  start_desktop "$dir"
  nice -n -5 "$record" --sound --fps "$rate_fps" --duration "$((minutes * 60))" "$dir/never.avi" \
    >"$dir/record.out" 2>"$dir/record.err" &
  pid=$!
  sample_memory "$pid" "$dir/memory" &
  scratch=$dir/state/corvalen/record-$pid
  wait_for_file "$scratch/temp.avi" >/dev/null
  start=$(now)
  flash_and_beep "$dir" start
  sleep "$(awk -v s="$kill_at_minutes" -v t="$(elapsed_since "$start")" -v d="$stimulus_s" \
    'BEGIN { w = s * 60 - t - d - 5; print (w > 0 ? w : 0) }')"
  flash_and_beep "$dir" end
  sleep "$(awk -v s="$kill_at_minutes" -v t="$(elapsed_since "$start")" 'BEGIN { w = s * 60 - t; print (w > 0 ? w : 0) }')"
  kill -KILL "$pid"
  echo "$(elapsed_since "$start")" >"$dir/recorded_s"
  wait "$pid" 2>/dev/null || true
  ls -l "$scratch" >"$dir/scratch.ls"
  echo "$scratch" >"$dir/scratch"
}

# recover DIR: what the killed run left, repaired and saved as the next start
# would; its time is measured alone, once the whole run has ended.
recover() {
  local dir=$1 start
  start=$(now)
  "$record" --recover "$(cat "$dir/scratch")" "$dir/recovered.avi" >"$dir/recover.out" 2>"$dir/recover.err" ||
    echo "corvalen-record --recover ended with $?" >&2
  echo "$(elapsed_since "$start")" >"$dir/recover_s"
}

# analyse FILE DIR: one decoding of everything in the file: any error the
# decoders meet, the flashing window's brightness per frame, and where each
# beep begins. Writes DIR/frames ("PTS_S MEAN") and DIR/beeps ("ONSET_S").
analyse() {
  local file=$1 dir=$2
  ffmpeg -hide_banner -nostdin -loglevel level+info -i "$file" \
    -map 0:v -vf "crop=$flash_size:$flash_size:$flash_left:$flash_top,format=gray,showinfo" -f null - \
    -map 0:a -af "pan=mono|c0=c0,silencedetect=noise=-18dB:d=0.2" -f null - 2>"$dir/decode.log" || true
  grep -E '\[(error|fatal)\]' "$dir/decode.log" >"$dir/decode.errors" || true
  sed -n 's/.*Parsed_showinfo.* pts_time:\([0-9.]*\) .*mean:\[\([0-9]*\).*/\1 \2/p' "$dir/decode.log" >"$dir/frames"
  sed -n 's/.*silence_end: \([0-9.]*\).*/\1/p' "$dir/decode.log" >"$dir/beeps"
}

# offsets DIR FROM_S TO_S: beep minus the first frame of its flash, in ms, for
# the beeps between the two times; a flash seen late (its slot's
# predecessor empty) says nothing of the sound and is left out.
offsets() {
  awk -v from="$2" -v to="$3" -v period=$((1000 / rate_fps)) '
    FNR == NR {
      white = $2 > 128
      if (white && !lit) { flash[++n] = $1; on_time[n] = (($1 - last) * 1000 < 1.5 * period) }
      lit = white; last = $1; next
    }
    $1 >= from && $1 <= to {
      best = -1
      for (i = 1; i <= n; ++i) if (best < 0 || (d = ($1 - flash[i]) ^ 2) < bd) { best = i; bd = ($1 - flash[i]) ^ 2 }
      if (best < 0) next
      off = ($1 - flash[best]) * 1000
      if (off > -300 && off < 300 && on_time[best]) printf " %.0f", off
    }' "$1/frames" "$1/beeps"
}

# report_file FILE DIR TITLE
report_file() {
  local file=$1 dir=$2 title=$3 slots kept duration size recorded
  IFS=, read -r slots kept < <(ffprobe -v error -select_streams v:0 -count_packets \
    -show_entries stream=nb_frames,nb_read_packets -of csv=p=0 "$file")
  duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")
  size=$(stat -c %s "$file")
  recorded=$(cat "$dir/recorded_s")
  printf '\n%s: %s\n' "$title" "$file"
  printf '  size %.2f GB, %s s by ffprobe; %s s asked for, or from the first data in the file to the kill\n' \
    "$(awk -v s="$size" 'BEGIN { print s / 1e9 }')" "$duration" "$recorded"
  printf '  slots %s, frames kept %s (%s empty), frames decoded %s\n' "$slots" "$kept" "$((slots - kept))" \
    "$(wc -l <"$dir/frames")"
  printf '  decoding: %s errors%s\n' "$(wc -l <"$dir/decode.errors")" \
    "$( [[ -s $dir/decode.errors ]] && echo ", first: $(head -n1 "$dir/decode.errors")")"
  printf '  beep minus flash frame (ms), first minute:%s\n' "$(offsets "$dir" 0 60)"
  printf '  beep minus flash frame (ms), last two minutes:%s\n' \
    "$(offsets "$dir" "$(awk -v d="$duration" 'BEGIN { print d - 120 }')" "$duration")"
  printf '  (a flash shows in the frame after it, so the beep sits up to %s ms before that frame; 30 ms more either way is the target)\n' \
    $((1000 / rate_fps))
  printf '  stimulus timing: start %s; end %s\n' "$(sed 's/.*: //' "$dir/start.stimulus" | awk '{ m = 0; for (i = 1; i <= NF; ++i) if ($i > m || -$i > m) m = ($i < 0 ? -$i : $i); printf "worst %s ms", m }')" \
    "$(sed 's/.*: //' "$dir/end.stimulus" | awk '{ m = 0; for (i = 1; i <= NF; ++i) if ($i > m || -$i > m) m = ($i < 0 ? -$i : $i); printf "worst %s ms", m }')"
  printf '  resident memory (MiB), every %s s:' "$sample_every_s"
  awk '{ printf " %.0f", $2 / 1024 }' "$dir/memory"
  echo
}

mkdir -p "$work/whole" "$work/killed"
echo "soak: $minutes minutes, killed at $kill_at_minutes, files in $work; started $(date -Is)"
(while true; do echo "$(date -Is) $(uptime)"; sleep 300; done) >"$work/load" &
pids+=($!)
# A run's subshell ends only what it started itself.
(pids=() && trap end_children EXIT && whole_run "$work/whole") &
whole=$!
(pids=() && trap end_children EXIT && killed_run "$work/killed") &
killed=$!
pids+=("$whole" "$killed")
# The recovery and the decoding wait for both runs, so that they take no time
# from the whole run's last minutes.
wait "$killed" || true
wait "$whole" || true
recover "$work/killed"
analyse "$work/killed/recovered.avi" "$work/killed"
analyse "$work/whole/whole.avi" "$work/whole"

report_file "$work/whole/whole.avi" "$work/whole" "Whole run"
echo "  corvalen-record: $(tr '\n' ' ' <"$work/whole/record.out")"
[[ -s $work/whole/record.err ]] && echo "  its messages: $(tr '\n' ' ' <"$work/whole/record.err")"
report_file "$work/killed/recovered.avi" "$work/killed" "Killed after $kill_at_minutes minutes and recovered"
echo "  scratch folder after the kill: $(grep -v '^total' "$work/killed/scratch.ls" | awk '{ printf "%s %s; ", $NF, $5 }')"
echo "  corvalen-record --recover ($(cat "$work/killed/recover_s") s): $(tr '\n' ' ' <"$work/killed/recover.out") $(tr '\n' ' ' <"$work/killed/recover.err")"
awk -v kept="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/killed/recovered.avi")" \
  -v recorded="$(cat "$work/killed/recorded_s")" \
  'BEGIN { printf "  lost at the kill: %.2f s of %.1f s (the target: at most 1 s)\n", recorded - kept, recorded }'
echo
echo "machine load:"
cat "$work/load"
echo "finished $(date -Is)"
