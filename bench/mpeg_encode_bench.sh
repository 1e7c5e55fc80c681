#!/usr/bin/env bash
# MPEG-1 (VCD) and MPEG-2 (SVCD) video encoding beside the peer encoders with
# the same stream structure, release build. Three sources at 25 Hz:
#   zoom        ffmpeg's zooming mandelbrot
#   zoom+noise  the same under temporal noise (noise=alls=20:allf=t)
#   pan+noise   testsrc2 panned across (a moving crop of a wide picture) under
#               the same noise
# each coded at the format's size, constant rate and decoder buffer
# (VCD 352x288 1150 kbit/s, 40 KB; SVCD 480x576 2500 kbit/s, 224 KB) by
#   - tools/mpeg_video_encode --format vcd|svcd (ours: groups of 15, two
#     B-pictures between anchors),
#   - ffmpeg mpeg1video / mpeg2video, one thread, -g 15 -bf 2, the same rate
#     as minimum and maximum and the same buffer size,
#   - mpeg2enc -f 1 / -f 4 (mjpegtools' VCD and SVCD presets).
# For each stream: Y PSNR of ffmpeg's decoding against the source, the bit
# rate, the share of stuffing bytes and the decoder-buffer check of
# bench/es_check.py (late pictures / overflows; "ok" when none).
# CPU: ours and ffmpeg run in alternation RUNS pairs on the VCD zoom source;
# the ratio line gives the median of the pairs' ratios (processor seconds,
# user + system, of the encoder alone).
# Usage: bench/mpeg_encode_bench.sh [BUILD_DIR] [SECONDS]   (defaults build-release, 20)
# Environment: RUNS (default 5), MPEG2ENC (default 1; 0 leaves mpeg2enc out).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-release}
seconds=${2:-20}
runs=${RUNS:-5}
use_mpeg2enc=${MPEG2ENC:-1}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKESTOMAR_TESTS=OFF -DKESTOMAR_GUI=OFF -DKESTOMAR_SANITIZE=OFF > /dev/null
cmake --build "$build" -j4 --target mpeg_video_encode > /dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
quiet=(-hide_banner -loglevel error -nostdin -y)

source_filter() { # name size: the lavfi source of that name at that size
  local w=${2%x*} h=${2#*x}
  case $1 in
    zoom) echo "mandelbrot=size=$2:rate=25" ;;
    zoom+noise) echo "mandelbrot=size=$2:rate=25,noise=alls=20:allf=t" ;;
    pan+noise) echo "testsrc2=size=$((w * 3))x$h:rate=25,crop=$w:$h:x='mod(t*40,$((w * 2)))':y=0,noise=alls=20:allf=t" ;;
  esac
}

cpu() { # log command...: processor seconds of one run of the command
  local log=$1; shift
  /usr/bin/time -f "%U %S" -o "$tmp/time" "$@" > "$log" 2>&1
  awk '{ printf "%.2f\n", $1 + $2 }' "$tmp/time"
}

median() { # numbers on stdin: their median
  sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# encode encoder format size kbits yuv out: one stream; prints its CPU seconds
encode() {
  local encoder=$1 format=$2 size=$3 kbits=$4 yuv=$5 out=$6
  local raw=(-f rawvideo -s "$size" -pix_fmt yuv420p -r 25)
  case $encoder in
    ours) cpu "$out.log" "$build/tools/mpeg_video_encode" --yuv "$yuv" --size "$size" --rate 25 --format "$format" \
            --bitrate "$kbits" --out "$out" --overwrite ;;
    ffmpeg)
      local codec=mpeg1video buffer=327680
      [ "$format" = svcd ] && codec=mpeg2video buffer=1835008
      cpu "$out.log" ffmpeg "${quiet[@]}" -threads 1 "${raw[@]}" -i "$yuv" -c:v "$codec" -g 15 -bf 2 \
        -b:v "${kbits}k" -minrate "${kbits}k" -maxrate "${kbits}k" -bufsize "$buffer" -threads 1 -f "$codec" "$out" ;;
    mpeg2enc)
      local preset=1
      [ "$format" = svcd ] && preset=4
      cpu "$out.log" sh -c "ffmpeg ${quiet[*]} ${raw[*]} -i '$yuv' -f yuv4mpegpipe - | mpeg2enc -f $preset -o '$out'" ;;
  esac
}

psnr_y() { # stream size yuv: average Y PSNR of its ffmpeg decoding against the source
  local raw=(-f rawvideo -s "$2" -pix_fmt yuv420p -r 25)
  ffmpeg "${quiet[@]}" -i "$1" -fps_mode passthrough -f rawvideo -pix_fmt yuv420p "$tmp/decoded.yuv"
  ffmpeg -hide_banner -nostdin "${raw[@]}" -i "$tmp/decoded.yuv" "${raw[@]}" -i "$3" \
    -lavfi "[0:v][1:v]psnr" -f null - 2>&1 | sed -n 's/.*PSNR y:\([0-9.]*\).*/\1/p' | tail -1
}

encoders=(ours ffmpeg)
[ "$use_mpeg2enc" -gt 0 ] && encoders+=(mpeg2enc)
printf '%-6s %-11s %-9s %9s %8s %9s %-16s %7s\n' format source encoder "Y PSNR" kbit/s stuffing "buffer" "CPU s"
for format in vcd svcd; do
  size=352x288 kbits=1150
  [ "$format" = svcd ] && size=480x576 kbits=2500
  for name in zoom zoom+noise pan+noise; do
    yuv=$tmp/source.yuv
    ffmpeg "${quiet[@]}" -f lavfi -i "$(source_filter "$name" "$size")" -t "$seconds" -pix_fmt yuv420p -f rawvideo "$yuv"
    for encoder in "${encoders[@]}"; do
      out=$tmp/$encoder.$format
      seconds_used=$(encode "$encoder" "$format" "$size" "$kbits" "$yuv" "$out")
      read -r stuffing late overflows < <(python3 "$root/bench/es_check.py" "$out" 25 |
        sed 's/stuffing=\(.*\) late=\(.*\) overflows=\(.*\)/\1 \2 \3/')
      buffer="ok"
      [ "$late$overflows" != "00" ] && buffer="late $late, over $overflows"
      printf '%-6s %-11s %-9s %9s %8s %9s %-16s %7s\n' "$format" "$name" "$encoder" "$(psnr_y "$out" "$size" "$yuv")" \
        "$(echo "scale=0; $(stat -c %s "$out") * 8 / $seconds / 1000" | bc -l)" "$stuffing" "$buffer" "$seconds_used"
    done
  done
done

# CPU: ours against ffmpeg on the VCD zoom, in alternation.
ffmpeg "${quiet[@]}" -f lavfi -i "$(source_filter zoom 352x288)" -t "$seconds" -pix_fmt yuv420p -f rawvideo "$tmp/zoom.yuv"
ours=() theirs=() ratios=()
for _ in $(seq "$runs"); do
  o=$(encode ours vcd 352x288 1150 "$tmp/zoom.yuv" "$tmp/cpu_ours.m1v")
  f=$(encode ffmpeg vcd 352x288 1150 "$tmp/zoom.yuv" "$tmp/cpu_ffmpeg.m1v")
  ours+=("$o") theirs+=("$f") ratios+=("$(echo "scale=3; $o / $f" | bc -l)")
done
echo "CPU ratio ours/ffmpeg (VCD zoom, $seconds s), median of $runs alternating pairs:" \
  "$(printf '%s\n' "${ratios[@]}" | median) (runs: ours ${ours[*]}; ffmpeg ${theirs[*]})"
