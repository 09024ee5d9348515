# Shared by the benchmark scripts (sourced, not run): the build to measure, the
# headless backend as a child with an open standard input, the generated data,
# and the clean-up of everything a script started.
#
# The build folder is build/release unless ANVILO_BUILD names another; the
# scripts measure whatever is built there (cmake --build build/release first).

set -euo pipefail

# nginx lives in /usr/sbin, which a user's PATH may lack.
PATH=$PATH:/usr/sbin

BENCH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BENCH_BUILD=${ANVILO_BUILD:-$BENCH_ROOT/build/release}
HARNESS_PROGRAM=$BENCH_BUILD/tests/backend_harness
DATA_PROGRAM=$BENCH_BUILD/bench/anvilo_bench_data

# Processes this script started, ended by their id on exit.
BENCH_PIDS=()
BENCH_WORK=""

# Stops with a message on standard error.
die() {
  echo "$*" >&2
  exit 1
}

# Fails when a tool is missing, naming the Debian package that brings it.
need() {
  local tool=$1 package=$2
  command -v "$tool" >/dev/null 2>&1 ||
    die "$tool fehlt: sudo apt-get install -y --no-install-recommends $package"
}

need_build() {
  [[ -x $HARNESS_PROGRAM && -x $DATA_PROGRAM ]] ||
    die "Kein Build in $BENCH_BUILD: cmake -S . -B build/release -G Ninja" \
      "-DCMAKE_BUILD_TYPE=Release && cmake --build build/release"
}

# A private work folder below TMPDIR, removed on exit; readable by others so
# that an nginx worker running as another user can serve files from it.
make_work() {
  BENCH_WORK=$(mktemp -d "${TMPDIR:-/tmp}/anvilo-bench.XXXXXX")
  chmod 755 "$BENCH_WORK"
}

bench_cleanup() {
  local pid
  stop_harness
  for pid in "${BENCH_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [[ -n $BENCH_WORK && -d $BENCH_WORK ]]; then rm -rf "$BENCH_WORK"; fi
}
trap bench_cleanup EXIT
trap 'exit 130' INT TERM

# The support folder of the application below a home folder.
support_dir() { echo "$1/Library/Application Support/com.qv.anvilo"; }

# Writes a run history of $2 runs (default 10000) into the home folder $1.
make_runs_home() {
  local home=$1 count=${2:-10000}
  mkdir -p "$(support_dir "$home")"
  "$DATA_PROGRAM" runs "$(support_dir "$home")/runs.json" "$count"
}

# A free TCP port on the loopback interface.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The median of the numbers on standard input, one a line.
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1;
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# report_ready LABEL FILE WIDTH: the median and the spread of a file of
# "<ms to ready> <VmRSS kB>" lines, the label padded to WIDTH.
report_ready() {
  local label=$1 file=$2 width=$3
  local ready_median ready_min ready_max rss_median
  ready_median=$(cut -d' ' -f1 "$file" | median)
  ready_min=$(cut -d' ' -f1 "$file" | sort -g | head -1)
  ready_max=$(cut -d' ' -f1 "$file" | sort -g | tail -1)
  rss_median=$(cut -d' ' -f2 "$file" | median)
  printf '%-*s bereit nach %8.1f ms (min %.1f, max %.1f)   VmRSS %7.1f MB\n' "$width" "$label" \
    "$ready_median" "$ready_min" "$ready_max" "$(awk -v k="$rss_median" 'BEGIN { print k / 1024 }')"
}

# Seconds since the epoch with microseconds.
now() { echo "$EPOCHREALTIME"; }

# A fake flutter in $BENCH_WORK/bin: its build runs the shell text $1 (the
# output), then leaves an APK and prints the "Built" line that names it.
fake_flutter() {
  mkdir -p "$BENCH_WORK/bin"
  cat >"$BENCH_WORK/bin/flutter" <<EOF
#!/bin/sh
if [ "\$1" = build ]; then
  $1
  mkdir -p build/app/outputs/flutter-apk
  echo apk > build/app/outputs/flutter-apk/app-release.apk
  echo "Built build/app/outputs/flutter-apk/app-release.apk (1MB)."
fi
exit 0
EOF
  chmod +x "$BENCH_WORK/bin/flutter"
}

# Starts the headless backend with the home folder $1 and waits for its ready
# line. Sets HARNESS_PID, HARNESS_PORT, HARNESS_TOKEN and HARNESS_READY_MS (from
# the start to the ready line). Its standard error goes to $BENCH_WORK/harness.log.
start_harness() {
  local home=$1 line started
  started=$(now)
  coproc HARNESS { exec "$HARNESS_PROGRAM" --home "$home" 2>>"$BENCH_WORK/harness.log"; }
  if ! read -r -t 60 -u "${HARNESS[0]}" line; then
    cat "$BENCH_WORK/harness.log" >&2
    die "Das Backend meldet sich nicht."
  fi
  HARNESS_READY_MS=$(awk -v a="$started" -v b="$(now)" 'BEGIN { printf "%.1f", (b - a) * 1000 }')
  HARNESS_PORT=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["port"])' "$line")
  HARNESS_TOKEN=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["token"])' "$line")
}

# Closes the backend's standard input and waits until it has ended.
stop_harness() {
  if [[ -n ${HARNESS_PID:-} ]]; then
    local pid=$HARNESS_PID
    eval "exec ${HARNESS[1]}>&-" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    HARNESS_PID=""
  fi
}

# A field of the backend's /proc status in kB ("VmRSS", "VmHWM").
proc_kb() {
  awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"
}

# One API call: api METHOD PATH [JSON BODY]; prints the answer body, fails on
# a status of 400 or more.
api() {
  local method=$1 path=$2 body=${3:-}
  local args=(-sS --fail-with-body -X "$method" -H "Authorization: Bearer $HARNESS_TOKEN")
  if [[ -n $body ]]; then args+=(-H "Content-Type: application/json" --data-binary "$body"); fi
  curl "${args[@]}" "http://127.0.0.1:$HARNESS_PORT/api/v1$path"
}

# A JSON value picked from standard input by a Python expression over `j`.
json_pick() {
  python3 -c 'import json, sys; j = json.load(sys.stdin); v = eval(sys.argv[1]);
print(v if isinstance(v, str) else json.dumps(v))' "$1"
}

# The load of the machine, for the report.
print_load() {
  echo "Rechner: $(nproc) Kerne, Last (1/5/15 min): $(cut -d' ' -f1-3 /proc/loadavg)"
}
