# What the conversion benchmarks share (sourced by them).

# bench_work [FOLDER]: sets `work` to FOLDER (made when missing), or to a new
# folder under /tmp that is removed when the script ends.
bench_work() {
  work=${1:-}
  if [ -z "$work" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
  fi
  mkdir -p "$work"
}

# The 60-second PAL DVD the conversion benchmarks read:
# ffmpeg -target pal-dvd of testsrc2 with a 440 Hz tone, then dvdauthor.
# bench_pal60_dvd WORK_FOLDER makes it once in WORK_FOLDER/bench_dvd_pal60
# (kept for the next run) and prints that folder.
bench_pal60_dvd() {
  dvd="$1/bench_dvd_pal60"
  if [ ! -f "$dvd/VIDEO_TS/VTS_01_1.VOB" ]; then
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25:duration=60" \
      -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" \
      -target pal-dvd -aspect 4:3 -ac 2 "$1/bench_title.mpg"
    rm -rf "$dvd"
    VIDEO_FORMAT=PAL dvdauthor -o "$dvd" -t "$1/bench_title.mpg" > /dev/null 2>&1
    VIDEO_FORMAT=PAL dvdauthor -o "$dvd" -T > /dev/null 2>&1
    rm -f "$1/bench_title.mpg"
  fi
  echo "$dvd"
}

# pal60_setup PROGRAM [WORK_FOLDER]: $work as bench_work makes it, $dvd the
# 60-second PAL DVD in it and $vob its VOB file.
pal60_setup() {
  bench_work "${2:-}"
  dvd=$(bench_pal60_dvd "$work")
  vob="$dvd/VIDEO_TS/VTS_01_1.VOB"
}

# cpu COMMAND...: prints the processor seconds (user + system) of a whole
# command; its output lands in $work/out and $work/err.
# pal60_compare BENCH EXT OURS THEIRS: lists the files ours.EXT and
# ffmpeg.EXT, then prints the processor time ratio, but only when both files
# hold the title's 1500 pictures (a time is only worth giving for the whole
# title); otherwise it fails.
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
