#!/usr/bin/env bash
# GET /api/v1/runs with a history of 10,000 runs, from the headless backend and,
# in the same run, from nginx (one worker process, loopback) serving the very
# same bytes as a static file. wrk measures each with 1 connection (1 thread)
# and with 32 connections (4 threads); the script prints requests per second,
# the 99th percentile of the latency and the ratio backend/nginx, and then the
# backend once more with gzip, as the window asks for the list.
#
#   bench/scripts/api.sh            # DURATION=10 seconds per measurement
#   DURATION=30 RUNS=20000 bench/scripts/api.sh
#
# Needs wrk, nginx (nginx-light is enough), curl and python3, and a Release
# build in build/release (or ANVILO_BUILD).

source "$(dirname "$0")/lib.sh"

DURATION=${DURATION:-10}
RUNS=${RUNS:-10000}

need wrk wrk
need nginx nginx-light
need curl curl
need python3 python3
need_build
make_work

home=$BENCH_WORK/home
make_runs_home "$home" "$RUNS"
start_harness "$home"

# The backend's answer, fetched once: nginx serves exactly these bytes.
mkdir -p "$BENCH_WORK/www" "$BENCH_WORK/nginx"
api GET /runs >"$BENCH_WORK/www/runs.json"
bytes=$(stat -c %s "$BENCH_WORK/www/runs.json")
chmod 644 "$BENCH_WORK/www/runs.json"

nginx_port=$(free_port)
# As root nginx hands its worker to another user; keep ours, so that the files
# stay readable whoever runs this.
user_line=""
if ((EUID == 0)); then user_line="user $(id -un) $(id -gn);"; fi
cat >"$BENCH_WORK/nginx/nginx.conf" <<EOF
$user_line
worker_processes 1;
daemon off;
pid $BENCH_WORK/nginx/nginx.pid;
error_log $BENCH_WORK/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  keepalive_timeout 120s;
  client_body_temp_path $BENCH_WORK/nginx/body;
  proxy_temp_path $BENCH_WORK/nginx/proxy;
  fastcgi_temp_path $BENCH_WORK/nginx/fastcgi;
  uwsgi_temp_path $BENCH_WORK/nginx/uwsgi;
  scgi_temp_path $BENCH_WORK/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /api/v1/runs {
      default_type "application/json; charset=utf-8";
      alias $BENCH_WORK/www/runs.json;
    }
  }
}
EOF
nginx -p "$BENCH_WORK/nginx" -c "$BENCH_WORK/nginx/nginx.conf" &
BENCH_PIDS+=($!)
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$nginx_port/api/v1/runs" && break
  sleep 0.05
done
cmp -s "$BENCH_WORK/www/runs.json" <(curl -sS "http://127.0.0.1:$nginx_port/api/v1/runs") ||
  die "nginx liefert nicht dieselben Bytes (siehe $BENCH_WORK/nginx/error.log)."

backend_url="http://127.0.0.1:$HARNESS_PORT/api/v1/runs"
nginx_url="http://127.0.0.1:$nginx_port/api/v1/runs"

# measure URL THREADS CONNECTIONS [wrk options]: "requests/s p99-ms requests errors bytes".
measure() {
  local url=$1 threads=$2 connections=$3
  shift 3
  wrk -t"$threads" -c"$connections" -d"${DURATION}s" --timeout 60s --latency \
    -s "$BENCH_ROOT/bench/scripts/report.lua" "$@" "$url" | awk '$1 == "ANVILO" { $1 = ""; print }'
}

print_load
echo "GET /api/v1/runs: $RUNS Läufe, Antwort $bytes Bytes, ${DURATION} s je Messung"
printf '%-13s %-8s %12s %10s %10s %7s\n' Verbindungen Server Anfragen/s "p99 (ms)" Anfragen Fehler
for setting in "1 1" "4 32"; do
  read -r threads connections <<<"$setting"
  read -r b_rate b_p99 b_count b_errors b_size < <(measure "$backend_url" "$threads" \
    "$connections" -H "Authorization: Bearer $HARNESS_TOKEN")
  read -r n_rate n_p99 n_count n_errors n_size < <(measure "$nginx_url" "$threads" "$connections")
  printf '%-13s %-8s %12s %10s %10s %7s\n' "$connections" backend "$b_rate" "$b_p99" \
    "$b_count" "$b_errors"
  printf '%-13s %-8s %12s %10s %10s %7s\n' "$connections" nginx "$n_rate" "$n_p99" \
    "$n_count" "$n_errors"
  awk -v c="$connections" -v b="$b_rate" -v n="$n_rate" -v bp="$b_p99" -v np="$n_p99" \
    'BEGIN { printf "%-13s Verhältnis backend/nginx: Anfragen/s %.2f, p99 %.2f\n", c, b / n, bp / np }'
done
# What the window asks for: the same list gzip-compressed (no yardstick). The
# first such request is timed on its own.
first_gzip=$(curl -sS -o /dev/null -w '%{time_total}' -H "Authorization: Bearer $HARNESS_TOKEN" \
  -H "Accept-Encoding: gzip" "$backend_url")
read -r g_rate g_p99 g_count g_errors g_size < <(measure "$backend_url" 1 1 \
  -H "Authorization: Bearer $HARNESS_TOKEN" -H "Accept-Encoding: gzip")
printf '%-13s %-8s %12s %10s %10s %7s   (gzip, %s Bytes je Antwort)\n' 1 backend "$g_rate" \
  "$g_p99" "$g_count" "$g_errors" "$g_size"
echo "Erste Antwort mit gzip: $(awk -v s="$first_gzip" 'BEGIN { printf "%.1f", s * 1000 }') ms"
echo "Backend: VmRSS $(proc_kb "$HARNESS_PID" VmRSS) kB, VmHWM $(proc_kb "$HARNESS_PID" VmHWM) kB"
print_load
