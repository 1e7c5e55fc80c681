#!/usr/bin/env bash
# Compares the AC-3 decoder with liba52 (a52dec) on the same 5-minute 5.1
# 448 kbit/s stream, both decoding to stereo and writing their samples to a
# file, in alternating pairs of runs (processor seconds). Prints the peer's
# command, the medians and the median of the pairs' ratios (below 1: faster).
# Fails, with no times, unless our decoder gave the samples of every frame of
# the stream. Processor time comes in 10 ms steps: five minutes of sound make
# runs of over half a second, so that a step stays below 2% of a run.
# usage: bench/ac3_bench.sh [AC3_DECODE_BINARY] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
ours=${1:-$here/build-rel/tools/ac3_decode}
runs=${2:-15}
. "$here/bench/bench_pairs.sh"
[ -x "$ours" ] || { echo "build the release benchmark first: cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build-rel --target ac3_decode" >&2; exit 1; }
command -v a52dec >/dev/null || { echo "a52dec (package a52dec) is needed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Pink noise and a tone spread over the six channels.
ffmpeg -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i "anoisesrc=c=pink:a=0.1:d=300:r=48000:seed=7" -f lavfi -i "sine=f=440:d=300:r=48000" \
  -filter_complex "[0][1]amerge=inputs=2,pan=5.1|FL=c0+0.2*c1|FR=0.7*c0|FC=c1|LFE=0.5*c1|BL=0.3*c0|BR=0.2*c0+0.1*c1" \
  -c:a ac3 -b:a 448k "$work/in.ac3"

# A time is only worth giving for the whole stream: 1536 stereo samples of
# 4 bytes for every frame ffprobe counts.
"$ours" "$work/in.ac3" --pcm "$work/ours.raw" --overwrite >/dev/null
frames=$(ffprobe -v error -count_frames -select_streams a:0 -show_entries stream=nb_read_frames -of csv=p=0 "$work/in.ac3")
want=$(( ${frames%,} * 1536 * 4 ))
got=$(stat -c %s "$work/ours.raw")
if [ "$got" != "$want" ]; then
  echo "ac3_bench: ac3_decode wrote $got of the stream's $want bytes of PCM; no times are given" >&2
  exit 1
fi
echo "input: 300 s, 5.1, 448 kbit/s, $(stat -c %s "$work/in.ac3") bytes"
bench_pairs "$runs" "'$ours' '$work/in.ac3' --pcm '$work/ours.raw' --overwrite" "a52dec -o wav '$work/in.ac3' > '$work/a52.wav'"
