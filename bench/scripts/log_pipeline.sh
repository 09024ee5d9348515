#!/usr/bin/env bash
# The log pipeline end to end: a real build over the API whose fake flutter
# prints a prepared file of 1,000,000 lines (about 86 MB, some lines with
# colour codes) with cat, timed from the start request until the run is
# finished; in turn with `cat FILE | cat > OUT` on the same file as the
# yardstick. Prints both throughputs (MB/s, median), their ratio, the time of
# a build that prints nothing (the fixed cost of a run) and the backend's peak
# memory (VmHWM).
#
#   bench/scripts/log_pipeline.sh           # BUILDS=3 builds and cat runs each
#   LINES=200000 BUILDS=5 bench/scripts/log_pipeline.sh
#
# Needs curl and python3 and a Release build in build/release (or ANVILO_BUILD).

source "$(dirname "$0")/lib.sh"

BUILDS=${BUILDS:-3}
LINES=${LINES:-1000000}

need curl curl
need python3 python3
need_build
make_work

log=$BENCH_WORK/build-output.txt
"$DATA_PROGRAM" log "$log" "$LINES"
bytes=$(stat -c %s "$log")

# A flutter that costs nothing: cat prints the file, then the APK lands where
# flutter puts it. A project holding ".leer" gets no output at all.
mkdir -p "$BENCH_WORK/bin"
cat >"$BENCH_WORK/bin/flutter" <<EOF
#!/bin/sh
if [ "\$1" = build ]; then
  [ -f .leer ] || cat '$log'
  mkdir -p build/app/outputs/flutter-apk
  echo apk > build/app/outputs/flutter-apk/app-release.apk
  echo "Built build/app/outputs/flutter-apk/app-release.apk (1MB)."
fi
exit 0
EOF
chmod +x "$BENCH_WORK/bin/flutter"

home=$BENCH_WORK/home
mkdir -p "$home"
start_harness "$home"

settings=$(api GET /settings | python3 -c 'import json, sys
s = json.load(sys.stdin)
s.update(shellMode="direct", extraPath=[sys.argv[1]], notifyOnFinish=False)
print(json.dumps(s))' "$BENCH_WORK/bin")
api PUT /settings "$settings" >/dev/null
api PUT /config/artifact-root "{\"root\": \"$home/artefakte\"}" >/dev/null
for project in kunde leer; do
  mkdir -p "$home/$project"
  printf 'name: %s\nversion: 1.0.0+1\n' "$project" >"$home/$project/pubspec.yaml"
  api PUT "/config/projects/$project" "$(
    python3 -c 'import json, sys
print(json.dumps({"id": sys.argv[1], "name": sys.argv[1], "path": sys.argv[2],
  "presets": [{"id": "apk", "name": "Android APK", "platform": "android", "outputType": "apk"}]}))' \
      "$project" "$home/$project"
  )" >/dev/null
done
touch "$home/leer/.leer"

# build PROJECT: milliseconds from the start request until the run has finished.
build() {
  local started run status
  started=$(now)
  run=$(api POST /builds/preset "{\"projectId\": \"$1\", \"presetId\": \"apk\"}" |
    json_pick 'j["run"]["id"]')
  for (( ; ; )); do
    status=$(api GET "/runs/$run" | json_pick 'j["status"]')
    case $status in
      success) break ;;
      failed | cancelled) die "Der Build endete mit $status (siehe $BENCH_WORK/harness.log)." ;;
    esac
    sleep 0.02
  done
  awk -v a="$started" -v b="$(now)" 'BEGIN { printf "%.1f\n", (b - a) * 1000 }'
  # Every line arrived: the file's lines and flutter's last one, besides the
  # lines of the application itself.
  local total expected=1
  [[ $1 == leer ]] || expected=$((LINES + 1))
  total=$(api GET "/runs/$run/log" | json_pick 'j["total"]')
  ((total >= expected)) || die "Der Lauf hat $total Zeilen, erwartet mindestens $expected."
}

# copy: milliseconds of cat FILE | cat > OUT.
copy() {
  local started
  started=$(now)
  cat "$log" | cat >"$BENCH_WORK/copy.txt"
  awk -v a="$started" -v b="$(now)" 'BEGIN { printf "%.1f\n", (b - a) * 1000 }'
  rm -f "$BENCH_WORK/copy.txt"
}

rss_before=$(proc_kb "$HARNESS_PID" VmRSS)
empty_ms=$(for _ in 1 2 3; do build leer; done | median)
: >"$BENCH_WORK/builds.txt"
: >"$BENCH_WORK/copies.txt"
for ((i = 0; i < BUILDS; i++)); do
  build kunde >>"$BENCH_WORK/builds.txt"
  copy >>"$BENCH_WORK/copies.txt"
done
build_ms=$(median <"$BENCH_WORK/builds.txt")
copy_ms=$(median <"$BENCH_WORK/copies.txt")

print_load
echo "Log-Strecke: $LINES Zeilen, $bytes Bytes, Median aus $BUILDS Läufen"
awk -v bytes="$bytes" -v b="$build_ms" -v c="$copy_ms" -v e="$empty_ms" 'BEGIN {
  mb = bytes / 1e6
  printf "Build über die API   %9.1f ms  %8.1f MB/s\n", b, mb / (b / 1000)
  printf "cat | cat            %9.1f ms  %8.1f MB/s\n", c, mb / (c / 1000)
  printf "Verhältnis Build/cat: %.3f\n", c / b
  printf "Build ohne Ausgabe   %9.1f ms (fester Anteil eines Laufs)\n", e
}'
echo "Einzelwerte Build (ms): $(tr '\n' ' ' <"$BENCH_WORK/builds.txt")"
echo "Einzelwerte cat (ms):   $(tr '\n' ' ' <"$BENCH_WORK/copies.txt")"
echo "Backend: VmRSS vorher $rss_before kB, nachher $(proc_kb "$HARNESS_PID" VmRSS) kB," \
  "Spitze (VmHWM) $(proc_kb "$HARNESS_PID" VmHWM) kB"
print_load
