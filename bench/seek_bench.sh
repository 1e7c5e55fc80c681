#!/usr/bin/env bash
# Time to the first frame at ten random times of a 2-hour DVD title: our
# seek by time (seek_first_frame: open the title, seek, one frame) against
# ffmpeg's accurate seek (`ffmpeg -ss T -i title -frames:v 1`), each time a
# new process, in alternating pairs of runs (processor seconds, the ten
# seeks of a run together). Prints the peer's command, the medians and the
# median of the pairs' ratios (below 1: faster), and the sectors each of our
# searches read. The title (PAL 352x288, 25 fps, open GOPs of 12, 7200 s in
# eight chapters, grain for 4 minutes of every 10 so that its bit rate is
# uneven, AC-3 pink noise) is made here with ffmpeg and dvdauthor, which
# takes some minutes; with KESTOMAR_SEEK_TITLE=FOLDER it is kept there and
# reused. Fails, with no times, unless every first frame is the picture
# shown at that time in ffmpeg's decoding of the whole title (PSNR of the
# luma at least 40 dB); says how often ffmpeg's -ss gave another one.
# usage: bench/seek_bench.sh [SEEK_FIRST_FRAME_BINARY] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
ours=${1:-$here/build-rel/bench/seek_first_frame}
runs=${2:-3}
. "$here/bench/bench_pairs.sh"
[ -x "$ours" ] || { echo "build the release program first: cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build-rel --target seek_first_frame" >&2; exit 1; }
for tool in ffmpeg ffprobe dvdauthor; do
  command -v $tool >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
title=${KESTOMAR_SEEK_TITLE:-$work/title}

if [ ! -f "$title/VIDEO_TS/VTS_01_0.IFO" ]; then
  echo "making the 2-hour title in $title ..."
  mkdir -p "$title"
  ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i "testsrc2=size=352x288:rate=25:duration=7200,noise=alls=40:allf=t:enable='lt(mod(t\,600)\,240)'" \
    -f lavfi -i "anoisesrc=color=pink:seed=3:amplitude=0.2:sample_rate=48000:duration=7200" \
    -map 0:v -map 1:a -target pal-dvd -s 352x288 -aspect 4:3 -g 12 -bf 2 -b:v 600k -maxrate 1500k \
    -c:a ac3 -b:a 128k -ac 2 "$work/title.mpg"
  cat > "$work/dvd.xml" <<XML
<dvdauthor dest="$title">
  <vmgm />
  <titleset><titles><pgc><vob file="$work/title.mpg" chapters="0,15:00,30:00,45:00,1:00:00,1:15:00,1:30:00,1:45:00" /></pgc></titles></titleset>
</dvdauthor>
XML
  VIDEO_FORMAT=PAL dvdauthor -x "$work/dvd.xml" >"$work/dvdauthor.log" 2>&1 || { cat "$work/dvdauthor.log" >&2; exit 1; }
  rm -f "$work/title.mpg"
fi
vobs=$(ls "$title"/VIDEO_TS/VTS_01_[1-9].VOB | paste -sd'|')
input="concat:$vobs"
# ffmpeg counts -ss from the earliest stamp of any stream; the title's time 0
# is its first picture.
vstart=$(ffprobe -v error -select_streams v:0 -show_entries stream=start_time -of csv=p=0 "$input")
fstart=$(ffprobe -v error -show_entries format=start_time -of csv=p=0 "$input")

# Ten times on whole pictures (where the picture shown and ffmpeg's first
# picture at or after the time are the same), the same in every run.
RANDOM=7
times=()
for ((i = 0; i < 10; i++)); do
  times+=("$(awk -v n=$(((RANDOM * 32768 + RANDOM) % 179700)) 'BEGIN { printf "%.2f", n / 25 }')")
done
mapfile -t times < <(printf '%s\n' "${times[@]}" | sort -n)
peer_at() { awk -v t="$1" -v v="$vstart" -v f="$fstart" 'BEGIN { printf "%.4f", t + v - f }'; }

# What is shown at each time: ffmpeg's decoding of the whole title, picture
# by picture (its -ss seek starts at the I picture it finds and drops the B
# pictures before it that an open GOP shows first, so it is not the oracle).
select=""
for t in "${times[@]}"; do
  select+="${select:++}eq(n\\,$(awk -v t="$t" 'BEGIN { printf "%d", t * 25 + 0.5 }'))"
done
ffmpeg -hide_banner -loglevel error -nostdin -y -i "$input" -map 0:v:0 -vf "select=$select,extractplanes=y" \
  -vsync passthrough -f rawvideo -pix_fmt gray "$work/shown.y"
psnr() {
  ffmpeg -hide_banner -nostdin -f rawvideo -pix_fmt gray -s 352x288 -i "$1" -f rawvideo -pix_fmt gray -s 352x288 \
    -i "$2" -lavfi psnr -f null - 2>&1 | sed -n 's/.*average:\([0-9.a-z]*\).*/\1/p' | tail -1
}
good() { [ "$1" = "inf" ] || awk -v p="${1:-0}" 'BEGIN { exit !(p >= 40) }'; }

ours_cmd=""
peer_cmd=""
i=0
peer_wrong=0
for t in "${times[@]}"; do
  dd if="$work/shown.y" of="$work/shown1.y" bs=101376 skip=$i count=1 status=none
  "$ours" "$title" "$t" --luma "$work/ours.y" > "$work/ours.txt"
  ffmpeg -hide_banner -loglevel error -nostdin -y -ss "$(peer_at "$t")" -i "$input" -frames:v 1 \
    -vf extractplanes=y -f rawvideo -pix_fmt gray "$work/peer.y"
  ours_psnr=$(psnr "$work/ours.y" "$work/shown1.y")
  peer_psnr=$(psnr "$work/peer.y" "$work/shown1.y")
  echo "  $t s: $(cat "$work/ours.txt"); against the picture shown then: ours $ours_psnr dB, ffmpeg -ss $peer_psnr dB"
  if ! good "$ours_psnr"; then
    echo "seek_bench: the first frame at $t s is not the picture shown at that time; no times are given" >&2
    exit 1
  fi
  good "$peer_psnr" || peer_wrong=$((peer_wrong + 1))
  ours_cmd+="'$ours' '$title' $t; "
  peer_cmd+="ffmpeg -hide_banner -loglevel error -nostdin -y -ss $(peer_at "$t") -i '$input' -frames:v 1 -f rawvideo -pix_fmt yuv420p /dev/null; "
  i=$((i + 1))
done
echo "ffmpeg's -ss gave another picture than the one shown at $peer_wrong of the ${#times[@]} times"
echo "input: 2-hour PAL DVD title, 352x288 MPEG-2 of uneven rate, $(du -cb "$title"/VIDEO_TS/VTS_01_[1-9].VOB | tail -1 | cut -f1) bytes"
bench_pairs "$runs" "$ours_cmd" "$peer_cmd"
