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
