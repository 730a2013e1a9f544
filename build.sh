#!/usr/bin/env bash
# Builds every deliverable (./build.sh), or builds and runs the whole test suite under the
# sanitizers plus the fuzz targets (./build.sh test), or builds and runs the benchmarks
# (./build.sh bench). Installs the Debian packages the build and the tests need when missing.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
MODE=${1:-build}
JOBS=$(nproc 2>/dev/null || echo 2)

PACKAGES=(
  cmake ninja-build g++ clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  openjdk-17-jdk-headless
  libssl-dev zlib1g-dev libjpeg-dev libpng-dev libexpat1-dev
  libxml2-dev libxml2-utils libwbxml2-utils
  libgif-dev libclamav-dev clamav libyuv-dev
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  libkissfft-dev libfftw3-dev pkg-config
  sox python3 curl binutils clang-format
  g++-multilib
  libopencv-imgproc-dev
  libfreetype-dev libfontconfig-dev fontconfig fonts-dejavu-core
  libtesseract-dev tesseract-ocr-eng tesseract-ocr-kor fonts-noto-cjk
  ccache iproute2
  liblua5.4-dev
)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return
  fi
  echo "build.sh: installing ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo=sudo
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The compiler cache, shared by every clone of the user: its directory is outside the clone (the
# user's cache folder unless the caller sets CCACHE_DIR), paths below the clone are hashed relative
# to it and the working directory is left out of the hash, so that a fresh clone in another folder
# hits what earlier builds compiled. The builds map the clone's root to "." in debug information,
# which therefore names files relative to the checkout, the same in every clone.
export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}
export CCACHE_BASEDIR=$ROOT
export CCACHE_NOHASHDIR=1

configure() {  # configure <dir> <cmake args...>
  local dir=$1
  shift
  cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja -DCMAKE_C_COMPILER_LAUNCHER=ccache \
    -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >/dev/null
}

# Wall time of each stage of a run, printed when the run ends (also when a stage fails).
STAGE_LABELS=()
STAGE_TIMES=()
RUN_START=$EPOCHREALTIME
stage() {  # stage <label> <command...>
  local label=$1 start=$EPOCHREALTIME rc=0
  shift
  "$@" || rc=$?
  STAGE_LABELS+=("$label")
  STAGE_TIMES+=("$(elapsed "$start")")
  return $rc
}
elapsed() {  # elapsed <start>: the wall time since <start>, as minutes:seconds.tenths
  local tenths=$(((${EPOCHREALTIME/[.,]/} - ${1/[.,]/}) / 100000))
  printf '%d:%02d.%d' $((tenths / 600)) $((tenths / 10 % 60)) $((tenths % 10))
}
print_stages() {
  [ ${#STAGE_LABELS[@]} -gt 0 ] || return 0
  echo "build.sh: wall time per stage (minutes:seconds)"
  local i
  for i in "${!STAGE_LABELS[@]}"; do
    printf '  %-22s %9s\n' "${STAGE_LABELS[$i]}" "${STAGE_TIMES[$i]}"
  done
  printf '  %-22s %9s\n' total "$(elapsed "$RUN_START")"
}
trap print_stages EXIT

install_missing

case "$MODE" in
  build)
    stage configure configure build -DCMAKE_BUILD_TYPE=Release -DTAVI_TESTS=OFF -DTAVI_BENCH=ON
    stage build cmake --build build -j "$JOBS"
    echo "Deliverables:"
    sed 's/^/  /' build/deliverables.txt
    ;;
  test)
    stage configure configure build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVI_SANITIZE=ON -DTAVI_TESTS=ON
    stage "sanitizer build" cmake --build build-asan -j "$JOBS"
    status=0
    stage ctest ctest --test-dir build-asan --output-on-failure -j "$JOBS" || status=1
    CC=clang-14 CXX=clang++-14 stage "fuzz configure" configure build-fuzz -DCMAKE_BUILD_TYPE=Debug \
      -DTAVI_FUZZ=ON
    stage "fuzz build" cmake --build build-fuzz -j "$JOBS" --target tavi_fuzzers
    targets=$(ctest --test-dir build-fuzz -N -R '[.]run$' | grep -c 'Test *#' || true)
    if [ "$targets" -gt 0 ]; then
      # Every corpus is replayed in full; the timed runs share one budget of wall time
      # (TAVI_FUZZ_BUDGET seconds, 120 by default), at most 30 s per target, unless
      # TAVI_FUZZ_SECONDS sets the time per target (long runs by hand).
      if [ -z "${TAVI_FUZZ_SECONDS:-}" ]; then
        per=$(( ${TAVI_FUZZ_BUDGET:-120} * JOBS / targets ))
        TAVI_FUZZ_SECONDS=$(( per < 1 ? 1 : per > 30 ? 30 : per ))
      fi
      export TAVI_FUZZ_SECONDS
      echo "build.sh: $targets fuzz targets, ${TAVI_FUZZ_SECONDS} s each"
      stage "fuzz runs" ctest --test-dir build-fuzz --output-on-failure -j "$JOBS" || status=1
    fi
    if [ $status -ne 0 ]; then
      echo "build.sh: test failures" >&2
    fi
    exit $status
    ;;
  bench)
    stage configure configure build -DCMAKE_BUILD_TYPE=Release -DTAVI_TESTS=OFF -DTAVI_BENCH=ON
    stage build cmake --build build -j "$JOBS"
    while read -r bench; do
      [ -n "$bench" ] || continue
      echo "== $bench"
      "$bench"
    done < build/benchmarks.txt
    ;;
  *)
    echo "usage: $0 [test|bench]" >&2
    exit 2
    ;;
esac
