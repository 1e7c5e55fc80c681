#!/usr/bin/env bash
# Decodes a 60-second PAL DVD title with 5.1 AC-3 through engine control
# (engine_decode: pictures and 44.1 kHz stereo PCM) and, in the same run,
# with `ffmpeg -threads 1 -i VTS_01_1.VOB -ac 2 -ar 44100 -f null -`, in
# alternating pairs of runs (processor seconds). Prints the peer's command,
# the medians and the median of the pairs' ratios (below 1: faster). The DVD is made here with ffmpeg and
# dvdauthor in a temporary folder. Fails, with no times, unless our decoding
# gave every picture ffprobe counts and the whole sound.
# usage: bench/engine_bench.sh [ENGINE_DECODE_BINARY] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
ours=${1:-$here/build-rel/tools/engine_decode}
runs=${2:-5}
. "$here/bench/bench_pairs.sh"
[ -x "$ours" ] || { echo "build the release tool first: cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build-rel --target engine_decode" >&2; exit 1; }
for tool in ffmpeg dvdauthor; do
  command -v $tool >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 60 s of moving test picture with 5.1 sound (tones and noise over six channels).
ffmpeg -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i "testsrc2=size=720x576:rate=25:duration=60" \
  -f lavfi -i "anoisesrc=c=pink:a=0.1:d=60:r=48000:seed=7" -f lavfi -i "sine=f=440:d=60:r=48000" \
  -filter_complex "[1][2]amerge=inputs=2,pan=5.1|FL=c0+0.2*c1|FR=0.7*c0|FC=c1|LFE=0.5*c1|BL=0.3*c0|BR=0.2*c0+0.1*c1[a]" \
  -map 0:v -map "[a]" -target pal-dvd -aspect 4:3 -c:a ac3 -b:a 448k -ac 6 "$work/title.mpg"
cat > "$work/dvd.xml" <<XML
<dvdauthor dest="$work/dvd">
  <vmgm />
  <titleset><titles><pgc><vob file="$work/title.mpg" chapters="0,20,40" /></pgc></titles></titleset>
</dvdauthor>
XML
VIDEO_FORMAT=PAL dvdauthor -x "$work/dvd.xml" >"$work/dvdauthor.log" 2>&1 || { cat "$work/dvdauthor.log" >&2; exit 1; }
vob=$work/dvd/VIDEO_TS/VTS_01_1.VOB

# A time is only worth giving for the whole title: the pictures ffprobe counts
# and the 60 s of sound.
"$ours" "$work/dvd" --yuv /dev/null --pcm /dev/null >"$work/ours.txt"
want_frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$vob")
read -r got_frames got_samples < <(sed -n 's/.*frames=\([0-9]*\).* samples=\([0-9]*\).*/\1 \2/p' "$work/ours.txt")
if [ "${got_frames:-0}" != "${want_frames%,}" ] || [ "${got_samples:-0}" -lt $((59 * 44100)) ]; then
  echo "engine_bench: engine_decode gave ${got_frames:-no} pictures and ${got_samples:-no} samples of the title's ${want_frames%,} pictures and 60 s; no times are given" >&2
  exit 1
fi
echo "input: 60 s PAL DVD title, 720x576 MPEG-2, AC-3 5.1 448 kbit/s, $(stat -c %s "$vob") bytes"
echo "ours  : $(cat "$work/ours.txt")"
bench_pairs "$runs" "'$ours' '$work/dvd' --yuv /dev/null --pcm /dev/null" \
  "ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -i '$vob' -ac 2 -ar 44100 -f null -"
