#!/bin/sh
# Processor time of converting a 60-second PAL DVD title with profile 1
# ("MPEG-4 Video Format") through the clip-and-convert window (batch mode,
# offscreen: the worker thread, a call to the window thread for every
# picture's progress and a preview every 25 pictures) beside the same
# conversion by tools/transcode_job (the encode job alone), in the same run.
# The window may cost at most 5 % more.
#   conversion_window_bench.sh BUILD_FOLDER [WORK_FOLDER]
# BUILD_FOLDER holds bench/conversion_window_bench and tools/transcode_job (a
# Release build: cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
# -DKESTOMAR_TESTS=OFF && cmake --build build-rel --target
# conversion_window_bench transcode_job). The DVD is made as transcode_bench.sh
# makes it, in WORK_FOLDER (a new folder under /tmp when not given), and kept.
set -eu
build=$1
work=${2:-}
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

. "$(dirname "$0")/bench_dvd.sh"
dvd=$(bench_pal60_dvd "$work")
ifo="$dvd/VIDEO_TS/VTS_01_0.IFO"
profile="MPEG-4 Video Format"

# Processor seconds (user + system) of a whole command; its last line kept.
cpu() {
  /usr/bin/time -f "%U %S" -o "$work/time" "$@" > "$work/out" 2> "$work/err" \
    || { cat "$work/err" >&2; exit 1; }
  awk '{ printf "%.2f", $1 + $2 }' "$work/time"
}
# The job's own processor seconds from "frames=N seconds=T code=C".
job_seconds() { sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' "$work/out" | tail -n 1; }

# Each program twice, alternating, the better run of each kept (the machine is shared).
best() { echo "$1 $2" | awk '{ print ($1 < $2 || $2 == "") ? $1 : $2 }'; }
tool_job= tool_proc= win_job= win_proc=
for round in 1 2; do
  p=$(cpu "$build/tools/transcode_job" "$ifo" --profile "$profile" --out "$work/tool.mp4" --title 0)
  tool_proc=$(best "$p" "$tool_proc"); tool_job=$(best "$(job_seconds)" "$tool_job")
  echo "transcode_job round $round: $(tail -n 1 "$work/out") process_cpu=$p"
  p=$(cpu "$build/bench/conversion_window_bench" "$ifo" --profile "$profile" --out "$work/window.mp4")
  win_proc=$(best "$p" "$win_proc"); win_job=$(best "$(job_seconds)" "$win_job")
  echo "conversion window round $round: $(tail -n 1 "$work/out") process_cpu=$p"
done

for f in tool window; do
  printf '%s: %s bytes, ' "$f" "$(stat -c %s "$work/$f.mp4")"
  ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,nb_read_frames \
    -of csv=p=0 "$work/$f.mp4" | tr '\n' ' '
  echo
done
echo "$win_job $tool_job $win_proc $tool_proc" | awk '{
  printf "job cpu ratio (window / transcode_job) = %.3f\n", $1 / $2
  printf "process cpu ratio (window / transcode_job) = %.3f\n", $3 / $4
  if ($1 / $2 > 1.05) { print "the window costs more than 5 % over the job"; exit 1 }
}'
