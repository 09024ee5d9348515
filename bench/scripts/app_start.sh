#!/usr/bin/env bash
# Start of the whole application (window offscreen, backend inside): the time
# from exec to its "qv Anvilo: bereit" line, and its resident memory (VmRSS)
# two seconds after it, with an empty home and with histories of 10,000 and
# 100,000 runs. Every start gets a fresh home with a copy of the history. One
# start per history is not counted (warm-up); the median of the others is
# printed.
#
#   bench/scripts/app_start.sh                 # STARTS=5 counted starts each
#   STARTS=9 COUNTS="0 10000" bench/scripts/app_start.sh
#   APP_PROGRAM=/other/anvilo bench/scripts/app_start.sh   # another build
#
# Needs a Release build in build/release (or ANVILO_BUILD).

source "$(dirname "$0")/lib.sh"

STARTS=${STARTS:-5}
COUNTS=${COUNTS:-0 10000 100000}
APP_PROGRAM=${APP_PROGRAM:-$BENCH_BUILD/Runner/anvilo}

need_build
[[ -x $APP_PROGRAM ]] || die "Kein Programm in $APP_PROGRAM: cmake --build $BENCH_BUILD --target anvilo"
make_work

# start_app HOME: starts the application with HOME as its home folder and waits
# for its ready line; prints "ready-ms rss-kB" and ends it.
start_app() {
  local home=$1 line started ready="" pid
  started=$(now)
  coproc APP {
    HOME=$home QT_QPA_PLATFORM=offscreen exec "$APP_PROGRAM" 2>&1 >/dev/null
  }
  pid=$APP_PID
  while read -r -t 120 -u "${APP[0]}" line; do
    if [[ $line == "qv Anvilo: bereit" ]]; then
      ready=$(awk -v a="$started" -v b="$(now)" 'BEGIN { printf "%.1f", (b - a) * 1000 }')
      break
    fi
    echo "$line" >>"$BENCH_WORK/app.log"
  done
  [[ -n $ready ]] || {
    kill "$pid" 2>/dev/null || true
    cat "$BENCH_WORK/app.log" >&2
    die "Die Anwendung meldet sich nicht."
  }
  # Keep reading its output, so that it never blocks on a full pipe (a copy
  # of the descriptor: a coprocess's own ones do not reach a subshell).
  local output
  exec {output}<&"${APP[0]}"
  cat <&"$output" >>"$BENCH_WORK/app.log" &
  local drain=$!
  exec {output}<&-
  sleep 2
  local rss
  rss=$(proc_kb "$pid" VmRSS)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  wait "$drain" 2>/dev/null || true
  echo "$ready $rss"
}

# start_many COUNT: a fresh home per start; prints "ready-ms rss-kB" per
# counted start.
start_many() {
  local count=$1 i home
  for ((i = 0; i <= STARTS; i++)); do
    home=$BENCH_WORK/home-$count-$i
    mkdir -p "$(support_dir "$home")"
    if ((count > 0)); then cp "$BENCH_WORK/runs-$count.json" "$(support_dir "$home")/runs.json"; fi
    local result
    result=$(start_app "$home")
    rm -rf "$home"
    ((i == 0)) || echo "$result"
  done
}

report() { report_ready "$1" "$2" 28; }

for count in $COUNTS; do
  if ((count > 0)); then
    "$DATA_PROGRAM" runs "$BENCH_WORK/runs-$count.json" "$count"
  fi
done

print_load
echo "Start der Anwendung, Median aus $STARTS Starts (ein weiterer zum Aufwärmen)"
for count in $COUNTS; do
  start_many "$count" >"$BENCH_WORK/start-$count.txt"
  if ((count > 0)); then
    report "$count Läufe ($(stat -c %s "$BENCH_WORK/runs-$count.json") B)" \
      "$BENCH_WORK/start-$count.txt"
  else
    report "leeres Zuhause" "$BENCH_WORK/start-$count.txt"
  fi
done
print_load
