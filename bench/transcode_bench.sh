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
work=${2:-}
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

dvd=$("$(dirname "$0")/pal60_dvd.sh" "$work")
vob="$dvd/VIDEO_TS/VTS_01_1.VOB"

# Processor seconds (user + system) of a whole command.
cpu() {
  /usr/bin/time -f "%U %S" -o "$work/time" "$@" > "$work/out" 2> "$work/err" \
    || { cat "$work/err" >&2; exit 1; }
  awk '{ printf "%.2f", $1 + $2 }' "$work/time"
}

ours=$(cpu "$prog" "$dvd" --profile "MPEG-4 Video Format" --out "$work/ours.mp4" --title 0)
echo "kestomar transcode_job: $(tail -n 1 "$work/out") process_cpu=$ours"

theirs=$(cpu ffmpeg -v error -threads 1 -i "$vob" -map 0:v:0 -map 0:a:0 \
  -c:v mpeg4 -threads 1 -b:v 652k -bt 4000k -g 12 -s 320x240 -sws_flags bicubic -pix_fmt yuv420p \
  -c:a aac -b:a 128k -ar 44100 -ac 2 -f mp4 -y "$work/ffmpeg.mp4")
echo "ffmpeg -threads 1: process_cpu=$theirs"

for f in ours ffmpeg; do
  printf '%s: %s bytes, ' "$f" "$(stat -c %s "$work/$f.mp4")"
  ffprobe -v error -show_entries stream=codec_name,width,height,nb_frames,duration -of csv=p=0 "$work/$f.mp4" \
    | tr '\n' ' '
  echo
done
# A time is only worth giving for the whole title: both files hold its 1500
# pictures, and the job ended with code 0.
for f in ours ffmpeg; do
  n=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$work/$f.mp4")
  if [ "${n%,}" != 1500 ]; then
    echo "transcode_bench: $f.mp4 holds ${n%,} of the title's 1500 pictures; no ratio is given" >&2
    exit 1
  fi
done
echo "$ours $theirs" | awk '{ if ($2 > 0) printf "cpu ratio (kestomar / ffmpeg) = %.2f\n", $1 / $2 }'
