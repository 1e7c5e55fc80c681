#!/usr/bin/env bash
# A VideoCD from the 60-second PAL DVD title, three ways in one run, release
# build:
#   - tools/mpeg_write --format vcd (ours: our decoder, scaler, encoders and
#     multiplexer),
#   - ffmpeg -target pal-vcd with one thread,
#   - ffmpeg decoding and scaling into mpeg2enc -f 1 and mp2enc, mplex -f 1
#     (mjpegtools' VCD chain).
# For each: processor seconds of the whole conversion (user + system, every
# process of it; the least of two runs), the file's size, and the Y PSNR of
# its pictures decoded by ffmpeg against the title's pictures decoded by
# ffmpeg and scaled to 352x288 with an area filter (the same reference for
# all three, favouring none of the scalers). A last row makes ours at 4000
# kbit/s: the PSNR that the scaling alone leaves, whatever the coding.
# Usage: bench/mpeg_write_bench.sh [BUILD_DIR] [WORK_FOLDER]
#   BUILD_DIR defaults to build-release; the DVD is made in WORK_FOLDER (a new
#   folder under /tmp when not given) and kept there for the next run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-release}
. "$(dirname "$0")/bench_dvd.sh"
bench_work "${2:-}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKESTOMAR_TESTS=OFF -DKESTOMAR_GUI=OFF -DKESTOMAR_SANITIZE=OFF > /dev/null
cmake --build "$build" -j4 --target mpeg_write > /dev/null

# The title: the same 60-second PAL DVD as bench/transcode_bench.sh.
dvd=$(bench_pal60_dvd "$work")
vob="$dvd/VIDEO_TS/VTS_01_1.VOB"
raw=(-f rawvideo -s 352x288 -pix_fmt yuv420p -r 25)

cpu() { # label command...: the least processor seconds of two runs of the whole command
  local label=$1 best="" s
  shift
  for _ in 1 2; do
    /usr/bin/time -f "%U %S" -o "$work/time" "$@" > "$work/$label.log" 2>&1 \
      || { cat "$work/$label.log" >&2; exit 1; }
    s=$(awk '{ printf "%.2f", $1 + $2 }' "$work/time")
    if [ -z "$best" ] || [ "$(echo "$s < $best" | bc -l)" = 1 ]; then best=$s; fi
  done
  echo "$best"
}

ffmpeg -hide_banner -loglevel error -nostdin -y -i "$vob" -map 0:v:0 -vf scale=352:288:flags=area \
  -f rawvideo -pix_fmt yuv420p "$work/reference.yuv"

psnr_y() { # file: average Y PSNR of its decoded pictures against the reference
  ffmpeg -hide_banner -loglevel error -nostdin -y -i "$1" -map 0:v:0 -fps_mode passthrough \
    -f rawvideo -pix_fmt yuv420p "$work/decoded.yuv"
  ffmpeg -hide_banner -nostdin "${raw[@]}" -i "$work/decoded.yuv" "${raw[@]}" -i "$work/reference.yuv" \
    -lavfi "[0:v][1:v]psnr=shortest=1" -f null - 2>&1 | sed -n 's/.*PSNR y:\([0-9.]*\).*/\1/p' | tail -1
}

pictures() { # file: pictures ffmpeg decodes
  ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1" | tr -d ,
}

ours=$(cpu ours "$build/tools/mpeg_write" "$dvd" --format vcd --out "$work/ours.mpg" --overwrite)
ffmpeg_cpu=$(cpu ffmpeg ffmpeg -hide_banner -v error -nostdin -threads 1 -i "$vob" -map 0:v:0 -map 0:a:0 \
  -target pal-vcd -threads 1 -y "$work/ffmpeg.mpg")
mjpeg=$(cpu mjpegtools sh -c "
  ffmpeg -v error -nostdin -threads 1 -i '$vob' -map 0:v:0 -vf scale=352:288 -threads 1 -f yuv4mpegpipe - \
    | mpeg2enc -f 1 -o '$work/mjpeg.m1v' &&
  ffmpeg -v error -nostdin -threads 1 -i '$vob' -map 0:a:0 -ar 44100 -ac 2 -y '$work/mjpeg.wav' &&
  mp2enc -r 44100 -b 224 -o '$work/mjpeg.mp2' < '$work/mjpeg.wav' &&
  mplex -f 1 -o '$work/mjpegtools.mpg' '$work/mjpeg.m1v' '$work/mjpeg.mp2'")

# The same at 4000 kbit/s: how close the pictures come to the reference when
# coding costs little (what the scaling alone leaves).
ceiling=$(cpu ceiling "$build/tools/mpeg_write" "$dvd" --format vcd --bitrate 4000 --out "$work/ceiling.mpg" --overwrite)

printf '%-44s %8s %10s %10s %8s\n' "VCD from the 60 s PAL title" "CPU s" "bytes" "Y PSNR dB" "pictures"
for row in "ours:mpeg_write --format vcd:$ours" "ffmpeg:ffmpeg -target pal-vcd (1 thread):$ffmpeg_cpu" \
           "mjpegtools:mpeg2enc -f 1 + mp2enc + mplex -f 1:$mjpeg" \
           "ceiling:mpeg_write --format vcd --bitrate 4000:$ceiling"; do
  IFS=: read -r name label time <<< "$row"
  printf '%-44s %8s %10s %10s %8s\n' "$label" "$time" "$(stat -c %s "$work/$name.mpg")" \
    "$(psnr_y "$work/$name.mpg")" "$(pictures "$work/$name.mpg")"
done
echo "CPU ratio ours/ffmpeg: $(echo "scale=2; $ours / $ffmpeg_cpu" | bc -l)"
