#!/usr/bin/env bash
# Start-up time of the window: starts the program with no user settings (an
# empty XDG_CONFIG_HOME and HOME) on a virtual X display and measures the time
# until its main window "Vantrelo" is mapped, then checks that the first start
# wrote SkinName into the new user hive and made the Videos folder. There is
# no peer to compare with here: the figure is held against the 2-second goal.
# Prints every run, the best and the median.
# usage: bench/startup_bench.sh [KESTOMAR_BINARY] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$here/build-rel/app/kestomar}
runs=${2:-7}
[ -x "$bin" ] || { echo "build the program first: cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTOMAR_TESTS=OFF && cmake --build build-rel --target kestomar" >&2; exit 1; }
# shellcheck source=../scripts/deps.sh
. "$here/scripts/deps.sh"
kestomar_install "${KESTOMAR_BENCH_PACKAGES[@]}"
# Everything below runs on a display of its own.
if [ -z "${KESTOMAR_BENCH_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" env KESTOMAR_BENCH_DISPLAY=1 "$0" "$bin" "$runs"
fi

now() { date +%s%N; }
times=()
for ((i = 0; i < runs; i++)); do
  home=$(mktemp -d)
  t0=$(now)
  env -u QT_QPA_PLATFORM HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home" "$bin" >"$home/out.txt" 2>&1 &
  pid=$!
  until xwininfo -name Vantrelo 2>/dev/null | grep -q IsViewable; do
    kill -0 "$pid" 2>/dev/null || { cat "$home/out.txt" >&2; echo "the program ended before its window showed" >&2; exit 1; }
    (( ($(now) - t0) / 1000000 < 20000 )) || { kill "$pid"; echo "no window after 20 s" >&2; exit 1; }
    sleep 0.005
  done
  t1=$(now)
  kill "$pid"; wait "$pid" 2>/dev/null || true
  grep -q '"SkinName"=' "$home/config/kestomar/user.reg" || { echo "run $i: SkinName was not written" >&2; exit 1; }
  [ -d "$home/Videos" ] || { echo "run $i: the Videos folder was not made" >&2; exit 1; }
  rm -rf "$home"
  ms=$(( (t1 - t0) / 1000000 ))
  echo "run $((i + 1)): window shown after ${ms} ms"
  times+=("$ms")
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "best ${sorted[0]} ms, median ${sorted[$((runs / 2))]} ms (goal: under 2000 ms)"
