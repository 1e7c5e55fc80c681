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
. "$(dirname "$0")/bench_dvd.sh"
bench_work "${2:-}"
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

# Each program ROUNDS times (default 5), alternating, so that both see the
# same load of a shared machine; the best run of each is compared, and the
# median of the rounds' ratios is shown beside it.
rounds=${ROUNDS:-5}
: > "$work/rounds"
for round in $(seq "$rounds"); do
  tp=$(cpu "$build/tools/transcode_job" "$ifo" --profile "$profile" --out "$work/tool.mp4" --title 1 --overwrite)
  tj=$(job_seconds)
  echo "transcode_job round $round: $(tail -n 1 "$work/out") process_cpu=$tp"
  wp=$(cpu "$build/bench/conversion_window_bench" "$ifo" --profile "$profile" --out "$work/window.mp4")
  wj=$(job_seconds)
  echo "conversion window round $round: $(tail -n 1 "$work/out") process_cpu=$wp"
  echo "  $(grep 'window set-up' "$work/out")"
  echo "$tj $wj $tp $wp" >> "$work/rounds"
done

for f in tool window; do
  printf '%s: %s bytes, ' "$f" "$(stat -c %s "$work/$f.mp4")"
  ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,nb_read_frames \
    -of csv=p=0 "$work/$f.mp4" | tr '\n' ' '
  echo
done
median=$(awk '{ printf "%.4f\n", $2 / $1 }' "$work/rounds" | sort -n |
  awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }')
awk -v median="$median" '
  NR == 1 { mt = $1; mw = $2; mtp = $3; mwp = $4 }
  { if ($1 < mt) mt = $1; if ($2 < mw) mw = $2; if ($3 < mtp) mtp = $3; if ($4 < mwp) mwp = $4 }
  END {
    printf "job cpu, best runs: window %.3f s, transcode_job %.3f s, ratio %.3f\n", mw, mt, mw / mt
    printf "job cpu ratio, median of the rounds: %.3f\n", median
    printf "process cpu ratio, best runs: %.3f\n", mwp / mtp
    if (mw / mt > 1.05) { print "the window costs more than 5 % over the job"; exit 1 }
  }' "$work/rounds"
