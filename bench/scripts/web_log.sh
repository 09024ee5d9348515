#!/usr/bin/env bash
# The web interface's live log in the system's Chromium: the backend with
# remote access on over TLS serves the built page, a fake flutter prints
# LINES lines (default 100,000) as fast as it can, and the page follows the
# build from its start button to the last line. Prints the first load (bytes
# over the wire, gzip, all files; time until the login can be used), the
# page's longest task while it followed (long-task entries), whether every
# line arrived, and the JavaScript heap before and after against the held
# lines. Goals: first load < 150 KB and interactive < 500 ms, longest task
# < 50 ms, every line, heap bounded by the held lines.
#
#   bench/scripts/web_log.sh
#   LINES=200000 bench/scripts/web_log.sh
#
# Needs curl, python3, node, npm and chromium, and a Release build with the
# web interface in build/release (or ANVILO_BUILD).

source "$(dirname "$0")/lib.sh"

LINES=${LINES:-100000}

need curl curl
need python3 python3
need node nodejs
need npm npm
chromium=$(command -v chromium || true)
[[ -n $chromium ]] || die "chromium fehlt: sudo apt-get install -y --no-install-recommends chromium"
need_build
web_root=$BENCH_BUILD/web
[[ -f $web_root/index.html ]] || die "Die Web-Oberfläche fehlt in $web_root (cmake --build $BENCH_BUILD)"
make_work

# playwright-core as the browser tests have it, installed once into the build
# folder (again only when the lock changed).
driver=$BENCH_BUILD/bench/web-browser
mkdir -p "$driver"
cp "$BENCH_ROOT/tests/web/browser/package.json" "$BENCH_ROOT/tests/web/browser/package-lock.json" \
  "$BENCH_ROOT/tests/web/browser/browser.mjs" "$BENCH_ROOT/bench/scripts/web_log.mjs" "$driver/"
if ! cmp -s "$driver/package-lock.json" "$driver/node_modules/.anvilo-installed-lock"; then
  (cd "$driver" && npm ci --no-audit --no-fund --loglevel=error) >&2
  cp "$driver/package-lock.json" "$driver/node_modules/.anvilo-installed-lock"
fi

fake_flutter "awk 'BEGIN { for (i = 1; i <= $LINES; i++) print \"Zeile \" i }'"

home=$BENCH_WORK/home
mkdir -p "$home/kunde"
printf 'name: kunde\nversion: 1.0.0+1\n' >"$home/kunde/pubspec.yaml"
export ANVILO_WEB_ROOT=$web_root
start_harness "$home"

settings=$(api GET /settings | python3 -c 'import json, sys
s = json.load(sys.stdin)
s.update(shellMode="direct", extraPath=[sys.argv[1]], notifyOnFinish=False)
print(json.dumps(s))' "$BENCH_WORK/bin")
api PUT /settings "$settings" >/dev/null
api PUT /config/artifact-root "{\"root\": \"$home/artefakte\"}" >/dev/null
api PUT /config/projects/kunde "{\"id\": \"kunde\", \"name\": \"Kunde\", \"path\": \"$home/kunde\",
  \"presets\": [{\"id\": \"apk\", \"name\": \"Android APK\", \"platform\": \"android\",
  \"outputType\": \"apk\"}]}" >/dev/null
password=bench-geheim-123
port=$(free_port)
api PUT /remote-access/password "{\"password\": \"$password\"}" >/dev/null
api PUT /remote-access "{\"enabled\": true, \"port\": $port}" >/dev/null

# Chromium trusts the server's own certificate by its key.
spki=$(openssl s_client -connect "127.0.0.1:$port" </dev/null 2>/dev/null |
  openssl x509 -pubkey -noout | openssl pkey -pubin -outform der |
  openssl dgst -sha256 -binary | base64)

python3 -c 'import json, sys
print(json.dumps({"url": sys.argv[1], "spki": sys.argv[2], "chromium": sys.argv[3],
  "password": sys.argv[4], "project": "Kunde", "preset": "Android APK", "presetId": "apk",
  "lastLine": "Built build/app/outputs/flutter-apk/app-release.apk (1MB).",
  "api": {"port": int(sys.argv[5]), "token": sys.argv[6]}}))' \
  "https://127.0.0.1:$port/" "$spki" "$chromium" "$password" "$HARNESS_PORT" "$HARNESS_TOKEN" \
  >"$BENCH_WORK/config.json"

print_load
(cd "$driver" && node web_log.mjs "$BENCH_WORK/config.json") >"$BENCH_WORK/figures.json"

python3 - "$BENCH_WORK/figures.json" "$LINES" <<'EOF'
import json, sys
f = json.load(open(sys.argv[1]))
lines = int(sys.argv[2])
def verdict(ok):
    return "ok" if ok else "VERFEHLT"
load = f["firstLoad"]
print(f"Erste Ladung: {load['wireBytes'] / 1024:.1f} KB über die Leitung ({load['files']} Dateien), "
      f"Ziel < 150 KB: {verdict(load['wireBytes'] < 150 * 1024)}")
if load["uncompressed"]:
    print("  ohne gzip: " + ", ".join(load["uncompressed"]))
print(f"Anmeldung bedienbar nach {f['interactiveMs']:.0f} ms (domInteractive "
      f"{f['navigation']['domInteractive']:.0f} ms, load {f['navigation']['loadEventEnd']:.0f} ms), "
      f"Ziel < 500 ms: {verdict(f['interactiveMs'] < 500)}")
print(f"Live-Log: {lines} Zeilen des Builds, bis zur letzten Zeile {f['followedMs'] / 1000:.1f} s")
lt = f["longTasks"]
print(f"Längste Aufgabe der Seite: {lt['longestMs']:.0f} ms ({lt['count']} über 50 ms), "
      f"Ziel < 50 ms: {verdict(lt['longestMs'] < 50 and lt['observerSees'])}")
if not lt["observerSees"]:
    print("  Die Messung sah eine absichtliche Aufgabe von 80 ms nicht: Wert ungültig")
print(f"Angekommen: {f['arrived']} von {f['backendTotal']} Zeilen des Backends, gehalten {f['held']} "
      f"(Zähler: {f['counter']}): {verdict(f['arrived'] == f['backendTotal'])}")
heap = f["heap"]
grown = heap["after"] - heap["before"]
per_line = grown / max(f["held"], 1)
print(f"JS-Heap: vorher {heap['before'] / 1e6:.1f} MB, nachher {heap['after'] / 1e6:.1f} MB, "
      f"+{grown / 1e6:.1f} MB = {per_line:.0f} Bytes je gehaltene Zeile "
      f"(Ziel: durch die gehaltenen Zeilen begrenzt, < 200 Bytes je Zeile: {verdict(per_line < 200)})")
EOF
print_load
