#!/usr/bin/env bash
# Cold start of the headless backend: the time from starting it to its ready
# line, and its resident memory (VmRSS) one second after it, with a history of
# 10,000 runs and, for comparison, with an empty home. One start is not
# counted (warm-up); the median of the others is printed.
#
#   bench/scripts/cold_start.sh     # STARTS=11 counted starts each
#   STARTS=21 RUNS=20000 bench/scripts/cold_start.sh
#
# Needs python3 and a Release build in build/release (or ANVILO_BUILD).

source "$(dirname "$0")/lib.sh"

STARTS=${STARTS:-11}
RUNS=${RUNS:-10000}

need python3 python3
need_build
make_work

# start_many HOME: prints "ready-ms rss-kB" for every counted start.
start_many() {
  local home=$1 i
  for ((i = 0; i <= STARTS; i++)); do
    start_harness "$home"
    sleep 1
    local rss
    rss=$(proc_kb "$HARNESS_PID" VmRSS)
    stop_harness
    ((i == 0)) || echo "$HARNESS_READY_MS $rss"
  done
}

report() { report_ready "$1" "$2" 22; }

make_runs_home "$BENCH_WORK/full" "$RUNS"
mkdir -p "$BENCH_WORK/empty"

print_load
echo "Kaltstart, Median aus $STARTS Starts (ein weiterer zum Aufwärmen)"
start_many "$BENCH_WORK/full" >"$BENCH_WORK/full.txt"
start_many "$BENCH_WORK/empty" >"$BENCH_WORK/empty.txt"
report "$RUNS Läufe ($(stat -c %s "$(support_dir "$BENCH_WORK/full")/runs.json") B)" \
  "$BENCH_WORK/full.txt"
report "leeres Zuhause" "$BENCH_WORK/empty.txt"
print_load
