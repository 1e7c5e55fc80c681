#!/usr/bin/env bash
# Decoding speed of the video decoder beside libmpeg2 (mpeg2dec) and ffmpeg
# (one thread) on the same 720x576 MPEG-2 stream, made here by ffmpeg: about
# 20 s of interlaced video at 6 Mbit/s with B pictures. Prints the best user
# CPU time of five runs of each and the ratios.
# usage: bench/video_decode_compare.sh BUILD_DIR (a release build with bench/video_decode)
set -euo pipefail
build=${1:?usage: video_decode_compare.sh BUILD_DIR}
work="$build/bench-data"
mkdir -p "$work"
stream="$work/bench_720x576.m2v"
if [ ! -f "$stream" ]; then
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi \
    -i "testsrc2=size=720x576:rate=25,noise=alls=12:allf=t" -t 20 -c:v mpeg2video -b:v 6000k \
    -maxrate 8000k -bufsize 1835k -g 12 -bf 2 -flags +ildct+ilme -top 1 -f mpeg2video "$stream"
fi
best() {  # command...: least user+system seconds of five runs
  local t min=999
  for _ in 1 2 3 4 5; do
    /usr/bin/time -o "$work/time.txt" -f "%U %S" "$@" >/dev/null 2>&1
    t=$(awk '{print $1 + $2}' "$work/time.txt")
    min=$(awk -v a="$t" -v b="$min" 'BEGIN { print (a < b) ? a : b }')
  done
  echo "$min"
}
ours=$(best "$build/bench/video_decode" "$stream" --idct 1)
libmpeg2=$(best mpeg2dec -o null "$stream")
ffmpeg=$(best ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -i "$stream" -an -f null -)
echo "video_decode $ours s, mpeg2dec $libmpeg2 s, ffmpeg -threads 1 $ffmpeg s"
awk -v o="$ours" -v m="$libmpeg2" -v f="$ffmpeg" \
  'BEGIN { printf "ratio to mpeg2dec %.2f, to ffmpeg %.2f\n", o / m, o / f }'
