#!/bin/sh
# The 60-second PAL DVD title of the benchmarks (testsrc2 720x576 at 25 Hz,
# a 440 Hz tone; ffmpeg -target pal-dvd + dvdauthor), made in WORK_FOLDER
# unless it is there from an earlier run. Prints the DVD folder.
#   pal60_dvd.sh WORK_FOLDER
set -eu
work=$1
dvd="$work/bench_dvd_pal60"
if [ ! -f "$dvd/VIDEO_TS/VTS_01_1.VOB" ]; then
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25:duration=60" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" \
    -target pal-dvd -aspect 4:3 -ac 2 "$work/bench_title.mpg"
  rm -rf "$dvd"
  VIDEO_FORMAT=PAL dvdauthor -o "$dvd" -t "$work/bench_title.mpg" > /dev/null 2>&1
  VIDEO_FORMAT=PAL dvdauthor -o "$dvd" -T > /dev/null 2>&1
  rm -f "$work/bench_title.mpg"
fi
echo "$dvd"
