#!/bin/sh
# Processor time of one encode job with profile 1 ("MPEG-4 Video Format")
# beside the same encode by the ffmpeg command-line tool with one thread, both
# from the same raw PAL pictures and 48 kHz PCM.
#   transcode_job_vs_ffmpeg.sh PATH/TO/transcode_job [SECONDS]
set -eu
prog=$1
seconds=${2:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -v error -f lavfi -i "testsrc2=size=720x576:rate=25:duration=$seconds" \
  -f rawvideo -pix_fmt yuv420p "$work/in.yuv"
ffmpeg -v error -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=$seconds" -ac 2 \
  -f s16le "$work/in.pcm"

ours=$("$prog" "$work/in.yuv" --profile "MPEG-4 Video Format" --out "$work/ours.mp4" --size 720x576 \
  --rate 2 --pcm "$work/in.pcm:48000:2")
echo "kestomar: $ours"

/usr/bin/env time -f "%U %S" -o "$work/time" ffmpeg -v error -threads 1 \
  -f rawvideo -pix_fmt yuv420p -s 720x576 -r 25 -i "$work/in.yuv" \
  -f s16le -ar 48000 -ac 2 -i "$work/in.pcm" \
  -c:v mpeg4 -threads 1 -b:v 652k -bt 4000k -g 12 -s 320x240 -sws_flags bicubic \
  -c:a aac -b:a 128k -ar 44100 -f mp4 -y "$work/ffmpeg.mp4"
theirs=$(awk '{print $1 + $2}' "$work/time")
echo "ffmpeg -threads 1: seconds=$theirs"
ratio=$(echo "$ours" | sed 's/.*seconds=\([0-9.]*\).*/\1/' | awk -v t="$theirs" '{ if (t > 0) printf "%.2f", $1 / t }')
echo "ratio (kestomar / ffmpeg) = $ratio"
ls -l "$work/ours.mp4" "$work/ffmpeg.mp4" | awk '{print $5, $9}'
