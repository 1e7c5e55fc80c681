#!/usr/bin/env bash
# Decoding speed of the video decoder beside libmpeg2 (mpeg2dec) and ffmpeg
# (one thread) on the same DVD title: 60 s of interlaced 720x576 video at about
# 6 Mbit/s with B pictures and an AC-3 track, muxed as a VOB by ffmpeg
# -target pal-dvd (made once into BUILD_DIR/bench-data). The video is read
# through the input and the demultiplexer, with IdctChoice 1. Prints the best
# user+system CPU time of five runs of each and the ratios; fails, with no
# times, unless the decoder gives every picture ffprobe counts.
# usage: bench/video_decode_compare.sh BUILD_DIR (a release build with bench/video_decode)
set -euo pipefail
build=${1:?usage: video_decode_compare.sh BUILD_DIR}
work="$build/bench-data"
mkdir -p "$work"
title="$work/bench_title_720x576.vob"
if [ ! -f "$title" ]; then
  ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i "testsrc2=size=720x576:rate=25,noise=alls=12:allf=t" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 60 \
    -target pal-dvd -b:v 6000k -maxrate 8000k -bufsize 1835k -g 12 -bf 2 -flags +ildct+ilme -top 1 \
    -c:a ac3 -b:a 192k "$title.tmp.vob"
  mv "$title.tmp.vob" "$title"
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
# A time is only worth giving for the whole title: every picture ffprobe counts.
want=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$title")
got=$("$build/tools/video_decode" "$title" --idct 1 | sed -n 's/^frames=\([0-9]*\).*/\1/p')
echo "video_decode: $got pictures, ffprobe: ${want%,}"
if [ "${got:-0}" != "${want%,}" ]; then
  echo "video_decode_compare: the decoder gave ${got:-no} of the title's ${want%,} pictures; no times are given" >&2
  exit 1
fi
ours=$(best "$build/tools/video_decode" "$title" --idct 1)
libmpeg2=$(best mpeg2dec -o null "$title")
ffmpeg=$(best ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -i "$title" -an -f null -)
echo "video_decode $ours s, mpeg2dec $libmpeg2 s, ffmpeg -threads 1 $ffmpeg s"
awk -v o="$ours" -v m="$libmpeg2" -v f="$ffmpeg" \
  'BEGIN { printf "ratio to mpeg2dec %.2f, to ffmpeg %.2f\n", o / m, o / f }'
