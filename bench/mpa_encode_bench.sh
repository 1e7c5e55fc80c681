#!/usr/bin/env bash
# Layer II encoding speed in one run: tools/mpa_encode (psychoacoustic
# model 2) beside twolame --psyc-mode 2 and ffmpeg's mp2 encoder (no
# psychoacoustic model), all three coding the same 60 s of 48 kHz stereo
# s16le at 224 kbit/s in stereo mode into a file. Runs alternate; each
# tool's best and median CPU time (user + system, whole process) are printed
# with the ratios ours/peer (below 1: ours is faster).
# Usage: bench/mpa_encode_bench.sh [BUILD_DIR] [RUNS]   (default build-release, 7)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-release}
runs=${2:-7}
command -v twolame >/dev/null || { echo "twolame is needed (package twolame)" >&2; exit 1; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKESTOMAR_TESTS=OFF -DKESTOMAR_GUI=OFF -DKESTOMAR_SANITIZE=OFF > /dev/null
cmake --build "$build" -j4 --target mpa_encode > /dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
pcm=$tmp/in.raw
# A gliding tone, two steady partials, a high one and quiet noise; the
# channels differ.
ffmpeg -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i "aevalsrc=0.3*sin(2*PI*(200+500*sin(t))*t)+0.1*sin(2*PI*5000*t)+0.02*sin(2*PI*14000*t)|0.25*sin(2*PI*330*t)+0.05*sin(2*PI*11000*t):s=48000:d=60" \
  -f lavfi -i "anoisesrc=c=pink:a=0.02:d=60:r=48000:seed=3" \
  -filter_complex "[1]aformat=channel_layouts=stereo[n];[0][n]amix=inputs=2:normalize=0" \
  -f s16le -ac 2 -ar 48000 "$pcm"

cpu() { # command...: CPU seconds of the whole process
  /usr/bin/time -f "%U %S" -o "$tmp/time" "$@" > /dev/null 2>&1
  awk '{printf "%.3f", $1 + $2}' "$tmp/time"
}
ours=() ; twol=() ; ffm=()
for ((i = 0; i < runs; i++)); do
  ours+=("$(cpu "$build/tools/mpa_encode" --pcm "$pcm" --rate 48000 --bitrate 224 --out "$tmp/ours.mp2" --overwrite)")
  twol+=("$(cpu twolame --quiet -r -s 48000 -N 2 -m s --psyc-mode 2 -b 224 "$pcm" "$tmp/twolame.mp2")")
  ffm+=("$(cpu ffmpeg -hide_banner -loglevel error -nostdin -y -threads 1 -f s16le -ar 48000 -ac 2 -i "$pcm" -c:a mp2 -b:a 224k "$tmp/ffmpeg.mp2")")
done
stats() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {printf "%s %s", v[1], v[int((NR+1)/2)]}'; }
read -r ob om <<<"$(stats "${ours[@]}")"
read -r tb tm <<<"$(stats "${twol[@]}")"
read -r fb fm <<<"$(stats "${ffm[@]}")"
echo "input: 60 s of 48 kHz stereo, 224 kbit/s, $runs runs each (CPU seconds, best / median)"
printf '%-26s %6s / %6s  %s bytes\n' "mpa_encode (model 2)" "$ob" "$om" "$(stat -c %s "$tmp/ours.mp2")"
printf '%-26s %6s / %6s  %s bytes\n' "twolame --psyc-mode 2" "$tb" "$tm" "$(stat -c %s "$tmp/twolame.mp2")"
printf '%-26s %6s / %6s  %s bytes\n' "ffmpeg -c:a mp2" "$fb" "$fm" "$(stat -c %s "$tmp/ffmpeg.mp2")"
awk -v ob="$ob" -v om="$om" -v tb="$tb" -v tm="$tm" -v fb="$fb" -v fm="$fm" 'BEGIN {
  printf "CPU time ratio ours/twolame: best %.2f, median %.2f\n", ob / tb, om / tm
  printf "CPU time ratio ours/ffmpeg : best %.2f, median %.2f\n", ob / fb, om / fm }'
