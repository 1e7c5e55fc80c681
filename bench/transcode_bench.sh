#!/bin/sh
# Processor time of converting a 60-second PAL DVD title with profile 1
# ("MPEG-4 Video Format": MPEG-4 Part 2 at 652 kb/s, 320x240, AAC 128 kb/s
# 44.1 kHz in MP4) beside the same conversion by the ffmpeg command-line tool
# with one thread, reading the same VOB, in the same run.
#   transcode_bench.sh PATH/TO/transcode_job [WORK_FOLDER]
# The DVD (ffmpeg -target pal-dvd + dvdauthor) is made in WORK_FOLDER (a new
# folder under /tmp when not given) and kept there for the next run. Fails,
# with no ratio, unless both files hold every picture of the title.
set -eu
prog=$1
. "$(dirname "$0")/bench_dvd.sh"
pal60_setup "$@"

ours=$(cpu "$prog" "$dvd" --profile "MPEG-4 Video Format" --out "$work/ours.mp4" --title 0)
echo "kestomar transcode_job: $(tail -n 1 "$work/out") process_cpu=$ours"

theirs=$(cpu ffmpeg -v error -threads 1 -i "$vob" -map 0:v:0 -map 0:a:0 \
  -c:v mpeg4 -threads 1 -b:v 652k -bt 4000k -g 12 -s 320x240 -sws_flags bicubic -pix_fmt yuv420p \
  -c:a aac -b:a 128k -ar 44100 -ac 2 -f mp4 -y "$work/ffmpeg.mp4")
echo "ffmpeg -threads 1: process_cpu=$theirs"

pal60_compare transcode_bench mp4 "$ours" "$theirs"
