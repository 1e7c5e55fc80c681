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
# some fixtures; bindfs mounts a FUSE file system for the file-safety rows,
# which skip it with the reason where FUSE cannot be mounted).
KESTOMAR_TEST_PACKAGES=(
  ffmpeg dvdauthor genisoimage xorriso lsdvd mjpegtools twolame vcdimager
  mpg123 a52dec mpeg2dec locales python3 clang-format bindfs
)
# Only for the benchmarks: a virtual X display and xwininfo (bench/startup_bench.sh),
# python3 for bench/es_check.py (bench/mpeg_encode_bench.sh).
KESTOMAR_BENCH_PACKAGES=(xvfb x11-utils python3)
# Only for the libFuzzer targets (fuzz/README.md): clang 14 and its runtime
# libraries, which hold libFuzzer (libclang_rt.fuzzer-x86_64.a). Install with
#   . scripts/deps.sh && kestomar_install "${KESTOMAR_FUZZ_PACKAGES[@]}"
KESTOMAR_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# How long a package manager run that holds a lock (another apt-get, an
# unattended upgrade) is waited for before the install fails, in seconds.
KESTOMAR_APT_LOCK_WAIT=600

# apt-get update, run with the words before it (sudo or nothing). apt waits for
# the dpkg lock when given DPkg::Lock::Timeout, but apt-get update gives up at
# once on the lock of the package lists (/var/lib/apt/lists/lock), so that one
# is tried again here until KESTOMAR_APT_LOCK_WAIT has passed. Any other
# failure ends it at once.
kestomar_apt_update() {
  local err deadline=$((SECONDS + KESTOMAR_APT_LOCK_WAIT)) told=0
  err=$(mktemp)
  until "$@" env LC_ALL=C apt-get -o DPkg::Lock::Timeout="$KESTOMAR_APT_LOCK_WAIT" update -qq 2>"$err"; do
    if ! grep -q "Could not get lock" "$err" || [ "$SECONDS" -ge "$deadline" ]; then
      cat "$err" >&2
      rm -f "$err"
      return 1
    fi
    [ "$told" -eq 1 ] || echo "Waiting for another package manager run to let go of its lock..." >&2
    told=1
    sleep 5
  done
  cat "$err" >&2
  rm -f "$err"
}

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
  kestomar_apt_update "${sudo[@]}"
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout="$KESTOMAR_APT_LOCK_WAIT" \
    install -y -qq --no-install-recommends "${missing[@]}"
}
