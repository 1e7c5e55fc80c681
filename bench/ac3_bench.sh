#!/usr/bin/env bash
# Compares the AC-3 decoder with liba52 (a52dec) on the same 60-second 5.1
# 448 kbit/s stream, both decoding to stereo and writing their samples to a
# file, in alternating runs. Prints the best and median wall times and the
# ratio of our time to liba52's (below 1: faster). Fails, with no times,
# unless our decoder gave the samples of every frame of the stream.
# usage: bench/ac3_bench.sh [AC3_DECODE_BINARY] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
ours=${1:-$here/build-rel/tools/ac3_decode}
runs=${2:-15}
[ -x "$ours" ] || { echo "build the release benchmark first: cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build-rel --target ac3_decode" >&2; exit 1; }
command -v a52dec >/dev/null || { echo "a52dec (package a52dec) is needed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Pink noise and a tone spread over the six channels.
ffmpeg -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i "anoisesrc=c=pink:a=0.1:d=60:r=48000:seed=7" -f lavfi -i "sine=f=440:d=60:r=48000" \
  -filter_complex "[0][1]amerge=inputs=2,pan=5.1|FL=c0+0.2*c1|FR=0.7*c0|FC=c1|LFE=0.5*c1|BL=0.3*c0|BR=0.2*c0+0.1*c1" \
  -c:a ac3 -b:a 448k "$work/in.ac3"

now() { date +%s%N; }
ours_times=() ; a52_times=()
for ((i = 0; i < runs; i++)); do
  t0=$(now); "$ours" "$work/in.ac3" --pcm "$work/ours.raw" >/dev/null; t1=$(now)
  a52dec -o wav "$work/in.ac3" >"$work/a52.wav" 2>/dev/null; t2=$(now)
  ours_times+=($(( (t1 - t0) / 1000 ))); a52_times+=($(( (t2 - t1) / 1000 )))
done
# A time is only worth giving for the whole stream: 1536 stereo samples of
# 4 bytes for every frame ffprobe counts.
frames=$(ffprobe -v error -count_frames -select_streams a:0 -show_entries stream=nb_read_frames -of csv=p=0 "$work/in.ac3")
want=$(( ${frames%,} * 1536 * 4 ))
got=$(stat -c %s "$work/ours.raw")
if [ "$got" != "$want" ]; then
  echo "ac3_bench: ac3_decode wrote $got of the stream's $want bytes of PCM; no times are given" >&2
  exit 1
fi
stats() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {printf "%d %d", v[1], v[int((NR+1)/2)]}'; }
read -r ours_best ours_med <<<"$(stats "${ours_times[@]}")"
read -r a52_best a52_med <<<"$(stats "${a52_times[@]}")"
echo "input: 60 s, 5.1, 448 kbit/s, $(stat -c %s "$work/in.ac3") bytes; $runs runs each"
echo "ours   : best $((ours_best / 1000)) ms, median $((ours_med / 1000)) ms ($(stat -c %s "$work/ours.raw") bytes of PCM)"
echo "liba52 : best $((a52_best / 1000)) ms, median $((a52_med / 1000)) ms ($(stat -c %s "$work/a52.wav") bytes of WAV)"
awk -v o="$ours_best" -v a="$a52_best" -v om="$ours_med" -v am="$a52_med" \
  'BEGIN {printf "time ratio ours/liba52: best %.2f, median %.2f\n", o / a, om / am}'
