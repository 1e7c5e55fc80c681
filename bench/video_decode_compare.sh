#!/usr/bin/env bash
# Decoding speed of the video decoder beside libmpeg2 (mpeg2dec) and ffmpeg
# (one thread), in alternating pairs of runs (processor seconds, median of
# RUNS pairs, default 7), on two streams made once into BUILD_DIR/bench-data:
#  - a PAL DVD title: 60 s of interlaced 720x576 video at about 6 Mbit/s with
#    B pictures and an AC-3 track, muxed as a VOB by ffmpeg -target pal-dvd,
#    read through the input and the demultiplexer (mpeg2dec -s demultiplexes
#    the program stream too: without -s it would take the packs for video);
#  - an NTSC interlaced stream: 60 s of 29.97 Hz 720x480 by mjpegtools'
#    mpeg2enc -I 1 (frame pictures with field prediction and field DCT).
#    Field pictures would be the harder case, but no tool here makes them:
#    mpeg2enc -I 2 crashes in its field motion search, and ffmpeg's encoder
#    writes frame pictures only.
# IdctChoice 1. Fails, with no times, unless the decoder gives every picture
# ffprobe counts. For each program it also gives the shared libraries it
# loads (the lines ldd lists) and its peak memory (maximum resident size of
# one decode, beside mpeg2dec's).
# With OTHER_BUILD_DIR (another release build, an earlier version say) its
# video_decode is measured in the same run: beside libmpeg2, and in pairs
# with BUILD_DIR's.
# usage: bench/video_decode_compare.sh BUILD_DIR [RUNS [OTHER_BUILD_DIR]]   (release builds with tools/video_decode)
set -euo pipefail
build=${1:?usage: video_decode_compare.sh BUILD_DIR [RUNS [OTHER_BUILD_DIR]]}
runs=${2:-7}
other=${3:-}
. "$(dirname "$0")/bench_pairs.sh"
work="$build/bench-data"
mkdir -p "$work"
pal="$work/bench_title_720x576.vob"
if [ ! -f "$pal" ]; then
  ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i "testsrc2=size=720x576:rate=25,noise=alls=12:allf=t" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 60 \
    -target pal-dvd -b:v 6000k -maxrate 8000k -bufsize 1835k -g 12 -bf 2 -flags +ildct+ilme -top 1 \
    -c:a ac3 -b:a 192k "$pal.tmp.vob"
  mv "$pal.tmp.vob" "$pal"
fi
ntsc="$work/bench_ntsc_720x480.m2v"
if [ ! -f "$ntsc" ]; then
  command -v mpeg2enc > /dev/null || { echo "mpeg2enc (package mjpegtools) is needed" >&2; exit 1; }
  ffmpeg -hide_banner -loglevel error -nostdin -y \
    -f lavfi -i "testsrc2=size=720x480:rate=30000/1001,noise=alls=12:allf=t" -t 60 \
    -pix_fmt yuv420p -field_order tt -strict -1 -f yuv4mpegpipe - |
    mpeg2enc -v 0 -f 8 -n n -I 1 -a 2 -b 6000 -o "$ntsc.tmp.m2v"
  mv "$ntsc.tmp.m2v" "$ntsc"
fi

# peak_mib COMMAND...: the maximum resident size of one run, in MiB.
peak_mib() {
  local kb
  kb=$(/usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -n 1)
  awk -v kb="$kb" 'BEGIN { printf "%.1f", kb / 1024 }'
}

builds=("$build")
[ -n "$other" ] && builds+=("$other")
for stream in "$pal" "$ntsc"; do
  echo "== $(basename "$stream")"
  demux=""
  case "$stream" in *.vob) demux="-s" ;; esac
  # A time is only worth giving for the whole stream: every picture ffprobe counts.
  want=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$stream")
  for b in "${builds[@]}"; do
    got=$("$b/tools/video_decode" "$stream" --idct 1 | sed -n 's/^frames=\([0-9]*\).*/\1/p')
    echo "$b/tools/video_decode: $got pictures, ffprobe: ${want%,}"
    if [ "${got:-0}" != "${want%,}" ]; then
      echo "video_decode_compare: the decoder gave ${got:-no} of the stream's ${want%,} pictures; no times are given" >&2
      exit 1
    fi
    echo "  shared libraries: $(ldd "$b/tools/video_decode" | wc -l), peak memory: $(peak_mib "$b/tools/video_decode" "$stream" --idct 1) MiB"
  done
  # shellcheck disable=SC2086
  echo "mpeg2dec: peak memory $(peak_mib mpeg2dec $demux -o null "$stream") MiB"
  ours="'$build/tools/video_decode' '$stream' --idct 1"
  echo "-- beside libmpeg2"
  bench_pairs "$runs" "$ours" "mpeg2dec $demux -o null '$stream'"
  echo "-- beside ffmpeg"
  bench_pairs "$runs" "$ours" "ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -i '$stream' -an -f null -"
  if [ -n "$other" ]; then
    theirs="'$other/tools/video_decode' '$stream' --idct 1"
    echo "-- $other/tools/video_decode beside libmpeg2"
    bench_pairs "$runs" "$theirs" "mpeg2dec $demux -o null '$stream'"
    echo "-- $build/tools/video_decode beside $other/tools/video_decode"
    bench_pairs "$runs" "$ours" "$theirs"
  fi
done
