#!/usr/bin/env bash
# MPEG-1 video encoding beside the peer encoders, release build: the same
# 60-second busy 352x288 source (ffmpeg's zooming mandelbrot at 25 Hz) at
# 1150 kbit/s through
#   - tools/mpeg_video_encode --format vcd (ours),
#   - ffmpeg -c:v mpeg1video -b:v 1150k, one thread,
#   - mpeg2enc -f 1 (mjpegtools' VCD preset).
# Each stream is decoded by ffmpeg and compared with the source: Y PSNR,
# bit rate, and the processor seconds (user + system) of the encoder alone.
# The machine is shared, so ours and ffmpeg run in alternation, RUNS pairs
# of them: the table gives the median of each, and the ratio line the median
# of the pairs' ratios. mpeg2enc (some thirty times slower) runs MPEG2ENC_RUNS
# times, median likewise.
# Usage: bench/mpeg_encode_bench.sh [BUILD_DIR] [SECONDS]   (defaults build-release, 60)
# Environment: RUNS (default 7), MPEG2ENC_RUNS (default 1; 0 leaves mpeg2enc out).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-release}
seconds=${2:-60}
runs=${RUNS:-7}
mpeg2enc_runs=${MPEG2ENC_RUNS:-1}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKESTOMAR_TESTS=OFF -DKESTOMAR_GUI=OFF -DKESTOMAR_SANITIZE=OFF > /dev/null
cmake --build "$build" -j4 --target mpeg_video_encode > /dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
src=$tmp/source.yuv
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "mandelbrot=size=352x288:rate=25" \
  -t "$seconds" -pix_fmt yuv420p -f rawvideo "$src"
ffmpeg -hide_banner -loglevel error -nostdin -y -f rawvideo -s 352x288 -pix_fmt yuv420p -r 25 -i "$src" \
  -f yuv4mpegpipe "$tmp/source.y4m"
raw=(-f rawvideo -s 352x288 -pix_fmt yuv420p -r 25)

cpu() { # output-file command...: processor seconds of one run of the command
  local out=$1; shift
  /usr/bin/time -f "%U %S" -o "$tmp/time" "$@" > "$out.log" 2>&1
  awk '{ printf "%.2f\n", $1 + $2 }' "$tmp/time"
}

median() { # numbers on stdin: their median
  sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ours=() theirs=() ratios=()
for _ in $(seq "$runs"); do
  o=$(cpu "$tmp/ours.m1v" "$build/tools/mpeg_video_encode" --yuv "$src" --size 352x288 --rate 25 \
    --format vcd --bitrate 1150 --out "$tmp/ours.m1v")
  f=$(cpu "$tmp/ffmpeg.m1v" ffmpeg -hide_banner -nostdin -y -threads 1 "${raw[@]}" -i "$src" \
    -c:v mpeg1video -b:v 1150k -threads 1 "$tmp/ffmpeg.m1v")
  ours+=("$o") theirs+=("$f") ratios+=("$(echo "scale=3; $o / $f" | bc -l)")
done
ours_cpu=$(printf '%s\n' "${ours[@]}" | median)
ffmpeg_cpu=$(printf '%s\n' "${theirs[@]}" | median)
mpeg2enc=()
for _ in $(seq "$mpeg2enc_runs"); do
  mpeg2enc+=("$(cpu "$tmp/mpeg2enc.m1v" sh -c "mpeg2enc -f 1 -o '$tmp/mpeg2enc.m1v' < '$tmp/source.y4m'")")
done

psnr_y() { # stream: average Y PSNR of its ffmpeg decoding against the source, picture by picture
  ffmpeg -hide_banner -loglevel error -nostdin -y -i "$1" -fps_mode passthrough -f rawvideo -pix_fmt yuv420p \
    "$tmp/decoded.yuv"
  ffmpeg -hide_banner -nostdin "${raw[@]}" -i "$tmp/decoded.yuv" "${raw[@]}" -i "$src" \
    -lavfi "[0:v][1:v]psnr" -f null - 2>&1 | sed -n 's/.*PSNR y:\([0-9.]*\).*/\1/p' | tail -1
}

kbits() { # stream: bit rate in kbit/s over the source's length
  echo "scale=0; $(stat -c %s "$1") * 8 / $seconds / 1000" | bc -l
}

printf '%-34s %10s %12s %10s\n' "encoder ($seconds s, 352x288, 1150k)" "Y PSNR dB" "kbit/s" "CPU s"
rows=("ours:mpeg_video_encode --format vcd:$ours_cpu" "ffmpeg:ffmpeg mpeg1video (1 thread):$ffmpeg_cpu")
if [ "$mpeg2enc_runs" -gt 0 ]; then
  rows+=("mpeg2enc:mpeg2enc -f 1:$(printf '%s\n' "${mpeg2enc[@]}" | median)")
fi
for row in "${rows[@]}"; do
  IFS=: read -r name label time <<< "$row"
  printf '%-34s %10s %12s %10s\n' "$label" "$(psnr_y "$tmp/$name.m1v")" "$(kbits "$tmp/$name.m1v")" "$time"
done
echo "CPU ratio ours/ffmpeg, median of $runs alternating pairs: $(printf '%s\n' "${ratios[@]}" | median)" \
  "(runs: ours ${ours[*]}; ffmpeg ${theirs[*]})"
