# Sourced by the benchmarks that convert a 60-second PAL DVD title: after
# "pal60_setup PROGRAM [WORK_FOLDER]", $work is the work folder (a new folder
# under /tmp, removed at exit, when none is given), $dvd the DVD folder made
# there once by ffmpeg -target pal-dvd and dvdauthor (kept for the next run),
# and $vob its VOB file. "cpu COMMAND..." prints the processor seconds (user +
# system) of a whole command; its output lands in $work/out and $work/err.
# "pal60_compare BENCH EXT OURS THEIRS" lists the files ours.EXT and
# ffmpeg.EXT, then prints the processor time ratio, but only when both files
# hold the title's 1500 pictures (a time is only worth giving for the whole
# title); otherwise it fails.
pal60_setup() {
  work=${2:-}
  if [ -z "$work" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
  fi
  mkdir -p "$work"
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
  vob="$dvd/VIDEO_TS/VTS_01_1.VOB"
}

cpu() {
  /usr/bin/time -f "%U %S" -o "$work/time" "$@" > "$work/out" 2> "$work/err" \
    || { cat "$work/err" >&2; exit 1; }
  awk '{ printf "%.2f", $1 + $2 }' "$work/time"
}

pal60_compare() {
  for f in ours ffmpeg; do
    printf '%s: %s bytes, ' "$f" "$(stat -c %s "$work/$f.$2")"
    ffprobe -v error -show_entries stream=codec_name,codec_tag_string,width,height,nb_frames,duration -of csv=p=0 \
      "$work/$f.$2" | tr '\n' ' '
    echo
  done
  for f in ours ffmpeg; do
    n=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$work/$f.$2")
    if [ "${n%,}" != 1500 ]; then
      echo "$1: $f.$2 holds ${n%,} of the title's 1500 pictures; no ratio is given" >&2
      exit 1
    fi
  done
  echo "$3 $4" | awk '{ if ($2 > 0) printf "cpu ratio (kestomar / ffmpeg) = %.2f\n", $1 / $2 }'
}
