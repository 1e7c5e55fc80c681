#!/usr/bin/env bash
# MPEG audio benchmarks in one run, release build:
#  - layer II decoding: tools/mpa_decode beside mpg123 -s on the same file
#    (10 minutes of 48 kHz stereo at 224 kbit/s from ffmpeg's mp2 encoder),
#    alternating pairs of runs of each whole process (processor seconds,
#    median of RUNS pairs, default 7);
#  - the resampler beside libswresample at the same filter length
#    (bench/resample_bench, alternating rounds), for output kinds 1, 2 and 4.
# Each fails, with no times, when the program did not take its whole input.
# Usage: bench/mpa_bench.sh [BUILD_DIR] [RUNS]   (default build-release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-release}
runs=${2:-7}
. "$root/bench/bench_pairs.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKESTOMAR_TESTS=OFF -DKESTOMAR_GUI=OFF -DKESTOMAR_SANITIZE=OFF > /dev/null
cmake --build "$build" -j4 --target mpa_decode resample_bench > /dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
stream=$tmp/bench.mp2
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi \
  -i "aevalsrc=0.3*sin(2*PI*(200+500*sin(t))*t)+0.1*sin(2*PI*5000*t)+0.02*sin(2*PI*14000*t)|0.25*sin(2*PI*330*t)+0.05*sin(2*PI*11000*t):s=48000:d=600" \
  -c:a mp2 -b:a 224k "$stream"

echo "== layer II decoding, $(stat -c %s "$stream") bytes, 600 s of audio"
# A time is only worth giving for the whole stream: 1152 samples for every
# frame ffprobe counts.
frames=$(ffprobe -v error -count_frames -select_streams a:0 -show_entries stream=nb_read_frames -of csv=p=0 "$stream")
got=$("$build/tools/mpa_decode" "$stream" | sed -n 's/.* samples=\([0-9]*\).*/\1/p')
echo "mpa_decode: $got samples of ${frames%,} frames"
if [ "${got:-0}" != "$(( ${frames%,} * 1152 ))" ]; then
  echo "mpa_bench: mpa_decode gave ${got:-no} of the stream's $(( ${frames%,} * 1152 )) samples; no times are given" >&2
  exit 1
fi
bench_pairs "$runs" "'$build/tools/mpa_decode' '$stream' --pcm /dev/null" "mpg123 -q -s '$stream'"

echo "== resampler, 120 s of 48 kHz stereo"
for kind in 1 2 4; do
  "$build/bench/resample_bench" 120 "$kind" 5
done
