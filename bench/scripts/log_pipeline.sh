#!/usr/bin/env bash
# The log pipeline end to end: a real build over the API whose fake flutter
# prints a prepared file of 1,000,000 lines (about 86 MB, some lines with
# colour codes) with cat, timed from the start request until the run is
# finished, while a client listens on the event socket as the window does
# (it reads every frame, the "log" events among them); in turn with
# `cat FILE | cat > OUT` on the same file as the yardstick. Prints both
# throughputs (MB/s, median), their ratio, the time of a build that prints
# nothing (the fixed cost of a run), the bytes the listener got and the
# backend's peak memory (VmHWM).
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
fake_flutter "[ -f .leer ] || cat '$log'"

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

# The listener: a WebSocket client on the event socket that reads every frame
# and at its end (SIGTERM) writes how many frames and bytes it got.
listener_counts=$BENCH_WORK/listener.txt
python3 - "$HARNESS_PORT" "$HARNESS_TOKEN" "$listener_counts" <<'PYTHON' &
import base64, os, signal, socket, sys

port, token, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
frames = payload = 0
closed = "offen"

def report(*_):
    with open(out, "w") as f:
        f.write(f"{frames} {payload} {closed}\n")
    sys.exit(0)

signal.signal(signal.SIGTERM, report)
sock = socket.create_connection(("127.0.0.1", port))
key = base64.b64encode(os.urandom(16)).decode()
sock.sendall((f"GET /api/v1/events?token={token} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
              f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
              "Sec-WebSocket-Version: 13\r\n\r\n").encode())
data = b""
while b"\r\n\r\n" not in data:
    chunk = sock.recv(65536)
    if not chunk:
        sys.exit("Der Event-Socket schloss vor dem Upgrade.")
    data += chunk
head, data = data.split(b"\r\n\r\n", 1)
if b" 101 " not in head.split(b"\r\n")[0]:
    sys.exit("Kein Upgrade: " + head.decode(errors="replace"))
open(out + ".ready", "w").close()
buffer = bytearray(data)
while True:
    # Frames from the server are not masked: 2 bytes, then a 2- or 8-byte
    # length. Read on from an offset; the rest moves to the front once per read.
    at = 0
    while len(buffer) - at >= 2:
        length, start = buffer[at + 1] & 0x7F, at + 2
        if length == 126:
            if len(buffer) - at < 4:
                break
            length, start = int.from_bytes(buffer[at + 2:at + 4], "big"), at + 4
        elif length == 127:
            if len(buffer) - at < 10:
                break
            length, start = int.from_bytes(buffer[at + 2:at + 10], "big"), at + 10
        if len(buffer) < start + length:
            break
        opcode = buffer[at] & 0x0F
        if opcode == 9:  # a ping is answered, masked with a zero key
            body = bytes(buffer[start:start + length])
            sock.sendall(bytes([0x8A, 0x80 | len(body)]) + b"\0\0\0\0" + body)
        elif opcode == 8:  # dropped as too slow, or the backend ends
            closed = "geschlossen"
        elif opcode in (0, 1, 2):
            frames += 1
            payload += length
        at = start + length
    del buffer[:at]
    chunk = sock.recv(1 << 20)
    if not chunk:
        closed = "geschlossen"
        report()
    buffer += chunk
PYTHON
BENCH_PIDS+=($!)
listener_pid=$!
for ((i = 0; i < 500; i++)); do
  [[ -f $listener_counts.ready ]] && break
  sleep 0.01
done
[[ -f $listener_counts.ready ]] || die "Der Zuhörer am Event-Socket meldet sich nicht."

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
kill -TERM "$listener_pid"
wait "$listener_pid" 2>/dev/null || true
read -r listened_frames listened_bytes listener_state <"$listener_counts"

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
echo "Zuhörer am Event-Socket: $listened_frames Frames, $listened_bytes Bytes ($listener_state)"
echo "Backend: VmRSS vorher $rss_before kB, nachher $(proc_kb "$HARNESS_PID" VmRSS) kB," \
  "Spitze (VmHWM) $(proc_kb "$HARNESS_PID" VmHWM) kB"
print_load
