#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when missing.
set -euo pipefail

KESTOMAR_PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev fonts-dejavu-core
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)
# Fixture makers and independent oracles for the tests (python3 edits bytes of
# some fixtures).
KESTOMAR_TEST_PACKAGES=(
  ffmpeg dvdauthor genisoimage xorriso lsdvd mjpegtools twolame vcdimager
  mpg123 a52dec mpeg2dec locales python3 clang-format
)
# Only for the benchmarks: a virtual X display and xwininfo (bench/startup_bench.sh),
# python3 for bench/es_check.py (bench/mpeg_encode_bench.sh).
KESTOMAR_BENCH_PACKAGES=(xvfb x11-utils python3)
# Only for the libFuzzer targets (fuzz/README.md): clang 14 and its runtime
# libraries, which hold libFuzzer (libclang_rt.fuzzer-x86_64.a). Install with
#   . scripts/deps.sh && kestomar_install "${KESTOMAR_FUZZ_PACKAGES[@]}"
KESTOMAR_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

kestomar_install() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
