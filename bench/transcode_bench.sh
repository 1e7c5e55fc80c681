#!/usr/bin/env bash
# Converting a 60-second PAL DVD title with two profiles, beside the peers in
# the same run, in alternating rounds:
#   "MPEG-4 Video Format" (MPEG-4 Part 2 652 kb/s 320x240, AAC 128 kb/s
#     44.1 kHz in MP4): HandBrakeCLI with the same settings, and the ffmpeg
#     command-line tool with one thread;
#   "DVD Video Format" (MPEG-2 6 Mb/s 720x480 at 29.97, AC-3 448 kb/s 48 kHz
#     in an MPEG program stream): HandBrakeCLI with the same settings (into
#     Matroska, it writes no program stream), `ffmpeg -target ntsc-dvd` (the
#     same work: the profile scales the PAL title to 720x480 and repeats
#     frames up to 29.97) and `ffmpeg -target pal-dvd` (less work: no scaling,
#     1500 pictures instead of 1800).
# Each round runs ours (on the machine's cores), ours with --threads 1 (one
# thread: the conversion before the pipeline), HandBrakeCLI and the ffmpeg
# commands once each and keeps wall time, processor time (user + system) and
# peak resident memory (/usr/bin/time). Every ratio printed is the median
# over the rounds of that round's ratio (below 1: ours is faster or smaller).
#   transcode_bench.sh PATH/TO/transcode_job [WORK_FOLDER] [ROUNDS]
# ROUNDS defaults to 7 (at least 5). HandBrakeCLI (Debian's handbrake-cli) is
# installed here when missing; ./test never needs it. The DVD (ffmpeg
# -target pal-dvd + dvdauthor) is made in WORK_FOLDER (a new folder under
# /tmp when not given) and kept there for the next run. Fails, with no
# ratio, unless every file holds every picture of the title and the two runs
# of ours hold the same number of pictures.
set -euo pipefail
prog=$1
rounds=${3:-7}
[ "$rounds" -ge 5 ] || { echo "transcode_bench: at least 5 rounds" >&2; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../scripts/deps.sh
. "$here/scripts/deps.sh"
kestomar_install handbrake-cli
# shellcheck source=bench_dvd.sh
. "$here/bench/bench_dvd.sh"
pal60_setup "$prog" "${2:-}"

# run NAME COMMAND...: runs the command once and appends "wall cpu rss_kb" to
# $work/NAME.times; its output lands in $work/NAME.out and $work/NAME.err.
run() {
  local name=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >"$work/$name.out" 2>"$work/$name.err" \
    || { echo "transcode_bench: $name failed:" >&2; tail -n 20 "$work/$name.err" >&2; exit 1; }
  awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' "$work/time" >>"$work/$name.times"
}

pictures() {
  ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1" | tr -d ','
}

# median_ratio A B FIELD: the median over the rounds of A's field / B's
# (fields: 1 wall, 2 cpu, 3 rss).
median_ratio() {
  paste -d ' ' "$work/$1.times" "$work/$2.times" |
    awk -v f="$3" '{ print $(f) / $(f + 3) }' | sort -g |
    awk '{ v[NR] = $1 } END { printf "%.2f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# median NAME FIELD
median() {
  awk -v f="$2" '{ print $(f) }' "$work/$1.times" | sort -g |
    awk '{ v[NR] = $1 } END { printf "%s", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# bench_profile TAG PROFILE EXT HB_ARGS -- FFMPEG_NAME FFMPEG_ARGS [-- FFMPEG_NAME FFMPEG_ARGS]
# The peers' arguments are arrays set by the caller: hb, and ff_<name> for
# each name in ff_names.
bench_profile() {
  local tag=$1 profile=$2 ext=$3
  rm -f "$work/$tag".*.times
  for ((i = 0; i < rounds; i++)); do
    run "$tag.ours" "$prog" "$dvd" --profile "$profile" --out "$work/$tag.ours.$ext" --title 1 --overwrite
    run "$tag.single" "$prog" "$dvd" --profile "$profile" --out "$work/$tag.single.$ext" --title 1 --threads 1 --overwrite
    run "$tag.handbrake" HandBrakeCLI -i "$dvd" -t 1 -o "$work/$tag.handbrake.$hb_ext" "${hb[@]}"
    for name in "${ff_names[@]}"; do
      local -n args="ff_$name"
      run "$tag.$name" ffmpeg -nostdin -v error -threads 1 -i "$vob" -map 0:v:0 -map 0:a:0 -threads 1 "${args[@]}" \
        -y "$work/$tag.$name.$ff_ext"
    done
  done
  local files=("$tag.ours.$ext" "$tag.single.$ext" "$tag.handbrake.$hb_ext")
  for name in "${ff_names[@]}"; do files+=("$tag.$name.$ff_ext"); done
  local n ours_pictures=
  for f in "${files[@]}"; do
    n=$(pictures "$work/$f")
    if [ "${n:-0}" -lt 1500 ]; then
      echo "transcode_bench: $f holds ${n:-no} of the title's 1500 pictures; no ratio is given" >&2
      exit 1
    fi
    [ -n "$ours_pictures" ] || ours_pictures=$n
    echo "  $f: $(stat -c %s "$work/$f") bytes, $n pictures"
  done
  if [ "$(pictures "$work/$tag.single.$ext")" != "$ours_pictures" ]; then
    echo "transcode_bench: ours on one thread and on the cores differ in pictures; no ratio is given" >&2
    exit 1
  fi
  echo "  medians of $rounds rounds: wall s, cpu s, peak rss KB"
  for name in ours single handbrake "${ff_names[@]}"; do
    printf '    %-10s %6s %6s %8s\n' "$name" "$(median "$tag.$name" 1)" "$(median "$tag.$name" 2)" "$(median "$tag.$name" 3)"
  done
  echo "  ratios (median of per-round ratios):"
  echo "    wall  ours / handbrake        = $(median_ratio "$tag.ours" "$tag.handbrake" 1)   (one thread: $(median_ratio "$tag.single" "$tag.handbrake" 1))"
  for name in "${ff_names[@]}"; do
    echo "    cpu   ours / ffmpeg $name = $(median_ratio "$tag.ours" "$tag.$name" 2)   (one thread: $(median_ratio "$tag.single" "$tag.$name" 2))"
  done
  echo "    rss   ours / handbrake        = $(median_ratio "$tag.ours" "$tag.handbrake" 3)   (one thread: $(median_ratio "$tag.single" "$tag.handbrake" 3))"
}

echo "input: 60 s PAL DVD title $dvd, $(nproc) cores, load $(cut -d ' ' -f 1-3 /proc/loadavg)"

echo "MPEG-4 Video Format"
hb=(-e mpeg4 -b 652 -w 320 -l 240 -E av_aac -B 128 -R 44.1 --mixdown stereo)
hb_ext=mp4
ff_names=(threads1)
ff_threads1=(-c:v mpeg4 -b:v 652k -bt 4000k -g 12 -s 320x240 -sws_flags bicubic -pix_fmt yuv420p
  -c:a aac -b:a 128k -ar 44100 -ac 2 -f mp4)
ff_ext=mp4
echo "  ours:      transcode_job DVD --profile \"MPEG-4 Video Format\" --out X.mp4 [--threads 1]"
echo "  handbrake: HandBrakeCLI -i DVD -t 1 -o X.mp4 ${hb[*]}"
echo "  ffmpeg:    ffmpeg -threads 1 -i VTS_01_1.VOB -map 0:v:0 -map 0:a:0 -threads 1 ${ff_threads1[*]} X.mp4"
bench_profile mpeg4 "MPEG-4 Video Format" mp4

echo "DVD Video Format"
hb=(-e mpeg2 -b 6000 -w 720 -l 480 -r 29.97 --cfr -E ac3 -B 448 -R 48 --mixdown stereo)
hb_ext=mkv
ff_names=(ntsc_dvd pal_dvd)
ff_ntsc_dvd=(-target ntsc-dvd)
ff_pal_dvd=(-target pal-dvd)
ff_ext=vob
echo "  ours:      transcode_job DVD --profile \"DVD Video Format\" --out X.vob [--threads 1]"
echo "  handbrake: HandBrakeCLI -i DVD -t 1 -o X.mkv ${hb[*]}"
echo "  ffmpeg:    ffmpeg -threads 1 -i VTS_01_1.VOB -map 0:v:0 -map 0:a:0 -threads 1 -target ntsc-dvd X.vob"
echo "             (and -target pal-dvd)"
bench_profile dvd "DVD Video Format" vob
# The machine may be shared: its load after the runs says how much the
# figures were disturbed (ours on the cores suffers most).
echo "load after the runs: $(cut -d ' ' -f 1-3 /proc/loadavg)"
