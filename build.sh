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

configure() {  # configure <dir> <cmake args...>
  local dir=$1
  shift
  cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja "$@" >/dev/null
}

install_missing

case "$MODE" in
  build)
    configure build -DCMAKE_BUILD_TYPE=Release -DTAVI_TESTS=OFF -DTAVI_BENCH=ON
    cmake --build build -j "$JOBS"
    echo "Deliverables:"
    sed 's/^/  /' build/deliverables.txt
    ;;
  test)
    configure build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVI_SANITIZE=ON -DTAVI_TESTS=ON
    cmake --build build-asan -j "$JOBS"
    status=0
    ctest --test-dir build-asan --output-on-failure -j "$JOBS" || status=1
    CC=clang-14 CXX=clang++-14 configure build-fuzz -DCMAKE_BUILD_TYPE=Debug -DTAVI_FUZZ=ON
    cmake --build build-fuzz -j "$JOBS" --target tavi_fuzzers
    if [ -n "$(ctest --test-dir build-fuzz -N | grep 'Test *#' || true)" ]; then
      ctest --test-dir build-fuzz --output-on-failure -j "$JOBS" || status=1
    fi
    if [ $status -ne 0 ]; then
      echo "build.sh: test failures" >&2
    fi
    exit $status
    ;;
  bench)
    configure build -DCMAKE_BUILD_TYPE=Release -DTAVI_TESTS=OFF -DTAVI_BENCH=ON
    cmake --build build -j "$JOBS"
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
