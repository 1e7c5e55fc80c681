#!/usr/bin/env bash
# MPEG-1 video encoding beside the peer encoders, one run, release build:
# the same 60-second busy 352x288 source (ffmpeg's zooming mandelbrot at
# 25 Hz) at 1150 kbit/s through
#   - tools/mpeg_video_encode --format vcd (ours),
#   - ffmpeg -c:v mpeg1video -b:v 1150k, one thread,
#   - mpeg2enc -f 1 (mjpegtools' VCD preset).
# Each stream is decoded by ffmpeg and compared with the source: Y PSNR,
# bit rate, and the processor seconds (user + system) of the encoder alone,
# the least of three runs.
# Usage: bench/mpeg_encode_bench.sh [BUILD_DIR] [SECONDS]   (defaults build-release, 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-release}
seconds=${2:-60}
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

cpu() { # output-file command...: the least processor seconds of three runs of the command
  local out=$1 best="" s; shift
  for _ in 1 2 3; do
    /usr/bin/time -f "%U %S" -o "$tmp/time" "$@" > "$out.log" 2>&1
    s=$(awk '{ printf "%.2f", $1 + $2 }' "$tmp/time")
    if [ -z "$best" ] || [ "$(echo "$s < $best" | bc -l)" = 1 ]; then best=$s; fi
  done
  echo "$best"
}

psnr_y() { # stream: average Y PSNR of its ffmpeg decoding against the source, picture by picture
  ffmpeg -hide_banner -loglevel error -nostdin -y -i "$1" -fps_mode passthrough -f rawvideo -pix_fmt yuv420p \
    "$tmp/decoded.yuv"
  ffmpeg -hide_banner -nostdin "${raw[@]}" -i "$tmp/decoded.yuv" "${raw[@]}" -i "$src" \
    -lavfi "[0:v][1:v]psnr" -f null - 2>&1 | sed -n 's/.*PSNR y:\([0-9.]*\).*/\1/p' | tail -1
}

kbits() { # stream: bit rate in kbit/s over the source's length
  echo "scale=0; $(stat -c %s "$1") * 8 / $seconds / 1000" | bc -l
}

ours_cpu=$(cpu "$tmp/ours.m1v" "$build/tools/mpeg_video_encode" --yuv "$src" --size 352x288 --rate 25 \
  --format vcd --bitrate 1150 --out "$tmp/ours.m1v")
ffmpeg_cpu=$(cpu "$tmp/ffmpeg.m1v" ffmpeg -hide_banner -nostdin -y -threads 1 "${raw[@]}" -i "$src" \
  -c:v mpeg1video -b:v 1150k -threads 1 "$tmp/ffmpeg.m1v")
mpeg2enc_cpu=$(cpu "$tmp/mpeg2enc.m1v" sh -c "mpeg2enc -f 1 -o '$tmp/mpeg2enc.m1v' < '$tmp/source.y4m'")

printf '%-34s %10s %12s %10s\n' "encoder ($seconds s, 352x288, 1150k)" "Y PSNR dB" "kbit/s" "CPU s"
for row in "ours:mpeg_video_encode --format vcd:$ours_cpu" "ffmpeg:ffmpeg mpeg1video (1 thread):$ffmpeg_cpu" \
           "mpeg2enc:mpeg2enc -f 1:$mpeg2enc_cpu"; do
  IFS=: read -r name label time <<< "$row"
  printf '%-34s %10s %12s %10s\n' "$label" "$(psnr_y "$tmp/$name.m1v")" "$(kbits "$tmp/$name.m1v")" "$time"
done
echo "CPU ratio ours/ffmpeg: $(echo "scale=2; $ours_cpu / $ffmpeg_cpu" | bc -l)"
