#!/usr/bin/env bash
# A clean build of the sanitizer configuration (what `make test` builds)
# without the compiler cache, with its duration and the memory it holds: every
# second the anonymous memory (what a compiler or linker allocates, not the
# files it maps) of all processes below the build is summed, and the peak
# and the largest single process are printed. Other work on the machine does
# not count, so the figure holds on a busy machine too (the duration does
# not).
#
#   bench/scripts/build_memory.sh            # into a fresh build/memory-probe
#   JOBS=8 bench/scripts/build_memory.sh
#   CMAKE_ARGS="-DANVILO_COMPILE_JOBS=16" bench/scripts/build_memory.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

JOBS=${JOBS:-$(getconf _NPROCESSORS_ONLN)}
DIR=${DIR:-build/memory-probe}

rm -rf "$DIR"
CCACHE_DISABLE=1 cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DANVILO_SANITIZE=ON -DANVILO_WERROR=ON ${CMAKE_ARGS:-} >/dev/null

# descendants PID: the process and every process below it.
descendants() {
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do descendants "$child"; done
}

start=$(date +%s)
CCACHE_DISABLE=1 cmake --build "$DIR" -j "$JOBS" >"$DIR/build.log" 2>&1 &
build=$!
peak=0
largest=0
while kill -0 "$build" 2>/dev/null; do
  total=0
  for pid in $(descendants "$build"); do
    kb=$(awk '/^Anonymous:/ {print $2}' /proc/"$pid"/smaps_rollup 2>/dev/null || true)
    [[ -n $kb ]] || continue
    total=$((total + kb))
    ((kb > largest)) && largest=$kb
  done
  ((total > peak)) && peak=$total
  sleep 1
done
wait "$build" || { tail -20 "$DIR/build.log"; exit 1; }
end=$(date +%s)
awk -v jobs="$JOBS" -v s=$((end - start)) -v peak="$peak" -v largest="$largest" 'BEGIN {
  printf "jobs %s  duration %d s  peak %.1f GB  largest process %.1f GB\n", jobs, s,
    peak / 1048576, largest / 1048576 }'
