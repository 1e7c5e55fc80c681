#!/bin/sh
# Processor time of writing a 60-second PAL DVD title as an AVI file with the
# AVI writer (FFmpeg MPEG-4 "FMP4" at its constant quantiser 3, 352x288, MP3
# 128 kb/s 44.1 kHz) beside the same conversion by the ffmpeg command-line
# tool with one thread, reading the same VOB, in the same run.
#   avi_write_bench.sh PATH/TO/avi_write [WORK_FOLDER]
# The DVD (ffmpeg -target pal-dvd + dvdauthor) is made in WORK_FOLDER (a new
# folder under /tmp when not given) and kept there for the next run. Fails,
# with no ratio, unless both files hold every picture of the title.
set -eu
prog=$1
. "$(dirname "$0")/bench_dvd.sh"
pal60_setup "$@"

ours=$(cpu "$prog" "$dvd" --fourcc FMP4 --audio mp3 --size 352x288 --out "$work/ours.avi" --overwrite)
echo "kestomar avi_write: $(tail -n 1 "$work/out") process_cpu=$ours"

theirs=$(cpu ffmpeg -v error -threads 1 -i "$vob" -map 0:v:0 -map 0:a:0 \
  -c:v mpeg4 -threads 1 -qscale:v 3 -g 15 -vtag FMP4 -s 352x288 -sws_flags bicubic -pix_fmt yuv420p \
  -c:a libmp3lame -b:a 128k -ar 44100 -ac 2 -f avi -y "$work/ffmpeg.avi")
echo "ffmpeg -threads 1: process_cpu=$theirs"

pal60_compare avi_write_bench avi "$ours" "$theirs"
