// Screenshots of every screen of the web interface, served by a real worker
// with remote access on, at 390×844 and 1280×800, light and dark.
//
//   node scripts/shots.mjs --harness PATH/backend_harness --web BUILT_WEB_DIR --out SHOT_DIR
//          [--modules NODE_MODULES] [--chromium /usr/bin/chromium]
//
// The worker gets a home folder of its own with one Flutter-less project
// (custom script presets print lines and leave an artifact), a finished,
// a failed and a cancelled run, one that runs while the shots are taken and
// one waiting behind it. Nothing leaves loopback.

import { spawn } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { execFileSync } from "node:child_process";

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
};
const harness = resolve(option("--harness", ""));
const builtRoot = resolve(option("--web", join(here, "..", "dist")));
const out = resolve(option("--out", join(here, "..", "shots")));
const modules = resolve(option("--modules", join(here, "..", "node_modules")));
const chromium = option("--chromium", "/usr/bin/chromium");
const keep = args.includes("--keep");
// With --log-lines N a last build prints N lines while the page shows its
// log; the page's longest task (Chromium's long-task entries) is reported.
const logLines = Number(option("--log-lines", "0"));
const require = createRequire(join(modules, "..", "package.json"));
const { chromium: browserType } = require("playwright-core");

const password = "geheim-genug-123";
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.on("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

const home = mkdtempSync(join(tmpdir(), "anvilo-shots-"));
const project = join(home, "kunden", "wetter-app");
mkdirSync(project, { recursive: true });
writeFileSync(join(project, "pubspec.yaml"), "name: wetter_app\nversion: 1.4.0+17\n");
execFileSync("git", ["init", "-q", "-b", "main"], { cwd: project });
execFileSync("git", ["-c", "user.name=Anvilo", "-c", "user.email=a@example.invalid", "add", "."], { cwd: project });
execFileSync("git", ["-c", "user.name=Anvilo", "-c", "user.email=a@example.invalid", "commit", "-qm", "Start"], {
  cwd: project,
});

// One recorded upload to Google Play: the form then proposes above it, and
// warns when a number is entered that the store already has.
const support = join(home, "Library", "Application Support", "com.qv.anvilo");
mkdirSync(support, { recursive: true });
writeFileSync(
  join(support, "uploads.json"),
  JSON.stringify({
    schemaVersion: 1,
    uploads: [
      { projectId: "wetter", store: "googlePlay", uploadedAt: "2026-12-01T10:00:00Z", versionName: "1.3.9", buildNumber: 25 },
    ],
  }),
);

// The page must live under the remote server's policy (no inline script or
// style): a copy of the files carries it in index.html, and any refusal shows
// as a console error below.
const webRoot = join(home, "web");
cpSync(builtRoot, webRoot, { recursive: true });
const policy = `<meta http-equiv="Content-Security-Policy" content="default-src 'self'; connect-src 'self' wss:">`;
const indexFile = join(webRoot, "index.html");
writeFileSync(indexFile, readFileSync(indexFile, "utf8").replace("<head>", `<head>\n    ${policy}`));

const worker = spawn(harness, ["--home", home], {
  env: { ...process.env, ANVILO_WEB_ROOT: webRoot, HOME: home },
  stdio: ["pipe", "pipe", "inherit"],
});
const first = await new Promise((done, fail) => {
  const lines = createInterface({ input: worker.stdout });
  lines.once("line", (line) => done(JSON.parse(line)));
  worker.once("exit", (code) => fail(new Error(`backend_harness endete mit ${code}`)));
});
const local = `http://127.0.0.1:${first.port}/api/v1`;

async function call(method, path, body) {
  const response = await fetch(local + path, {
    method,
    headers: { Authorization: `Bearer ${first.token}`, "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (response.status >= 400) throw new Error(`${method} ${path}: ${response.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

const script = (lines, exit, pause) =>
  [
    "for i in $(seq 1 " + lines + "); do echo \"Schritt $i: kompiliere lib/src/datei_$i.dart\"; done",
    "echo 'warning: Deprecated API in lib/alt.dart' 1>&2",
    pause ? `sleep ${pause}` : "true",
    "mkdir -p build/app/outputs && printf 'APK-Inhalt' > build/app/outputs/app-release.apk",
    exit ? "echo 'error: Gradle task assembleRelease failed' 1>&2; exit 1" : "echo 'Fertig.'",
  ].join("\n");

const presets = [
  {
    id: "android-release",
    name: "Android Release",
    platform: "android",
    commandMode: "custom",
    outputType: "apk",
    buildMode: "release",
    autoIncrementBuildNumber: true,
    customCommand: script(400, false, 0),
    artifactGlobs: ["build/app/outputs/*.apk"],
  },
  {
    id: "android-beta",
    name: "Android Beta (lange Ausgabe)",
    platform: "android",
    commandMode: "custom",
    outputType: "apk",
    buildMode: "profile",
    flavor: "beta",
    customCommand: script(2000, false, 600),
    artifactGlobs: ["build/app/outputs/*.apk"],
  },
  {
    id: "ios-release",
    name: "iOS App Store",
    platform: "ios",
    commandMode: "custom",
    outputType: "ipa",
    buildMode: "release",
    customCommand: script(50, true, 0),
  },
  {
    id: "viele-zeilen",
    name: "Viele Zeilen",
    platform: "web",
    commandMode: "custom",
    outputType: "web",
    buildMode: "release",
    customCommand: `seq 1 ${Math.max(1, logLines)} | sed 's/^/Zeile /'`,
  },
];
await call("PUT", "/config/projects/wetter", {
  id: "wetter",
  name: "Wetter-App Müller GmbH",
  path: project,
  gitBranch: "main",
  checklistTemplate: ["In Play Console hochgeladen", "Kunde informiert", "Release-Notes geschrieben"],
  presets,
});
await call("PUT", "/config/projects/fehlt", {
  id: "fehlt",
  name: "Altes Kundenprojekt",
  path: join(home, "gibt-es-nicht"),
  presets: [presets[0]],
});

const remotePort = await freePort();
await call("PUT", "/remote-access/password", { password });
await call("PUT", "/remote-access", { enabled: true, port: remotePort });
for (let i = 0; i < 100; i += 1) {
  const state = await call("GET", "/remote-access");
  if (state.running) break;
  await sleep(100);
}
const remote = `https://127.0.0.1:${remotePort}`;

async function waitRun(id, done) {
  for (let i = 0; i < 300; i += 1) {
    const run = await call("GET", `/runs/${id}`).catch(() => null);
    if (run && done(run)) return run;
    await sleep(100);
  }
  throw new Error(`Lauf ${id} kam nicht an`);
}
const start = async (presetId, extra = {}) =>
  (await call("POST", "/builds/preset", { projectId: "wetter", presetId, ...extra })).run;

const finished = (run) => !["queued", "running"].includes(run.status);
const ok = await start("android-release", { buildName: "1.4.0", buildNumber: 18 });
await waitRun(ok.id, finished);
const failed = await start("ios-release");
await waitRun(failed.id, finished);
const cancelled = await start("android-beta");
await waitRun(cancelled.id, (run) => run.status === "running");
await sleep(500);
await call("POST", `/queue/${cancelled.id}/cancel`);
await waitRun(cancelled.id, finished);
const ok2 = await start("android-release", { buildName: "1.4.1", buildNumber: 19 });
const done2 = await waitRun(ok2.id, finished);
if (done2.checklist?.length) await call("POST", `/runs/${ok2.id}/checklist/${encodeURIComponent(done2.checklist[0].key)}/toggle`);
await call("PUT", `/runs/${ok2.id}/notes`, { notes: "Ticket #4711 – Kunde möchte Freitag live gehen." });
const live = await start("android-beta", { buildName: "1.5.0", buildNumber: 20 });
await waitRun(live.id, (run) => run.status === "running");
await start("android-release");

mkdirSync(out, { recursive: true });
const browser = await browserType.launch({ executablePath: chromium, args: ["--no-sandbox"] });
const faults = [];

async function page(viewport, colorScheme) {
  const context = await browser.newContext({ viewport, colorScheme, ignoreHTTPSErrors: true, locale: "de-DE" });
  const tab = await context.newPage();
  tab.on("pageerror", (error) => faults.push(`Seitenfehler: ${error.message}`));
  tab.on("console", (message) => {
    // The wrong password's answer is one the page expects.
    if (message.type() === "error" && !message.text().includes("401")) faults.push(`Konsole: ${message.text()}`);
  });
  return { context, tab };
}

async function shot(tab, name) {
  await sleep(400);
  const wide = await tab.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
  if (wide) faults.push(`${name}: waagrechtes Scrollen`);
  await tab.screenshot({ path: join(out, `${name}.png`), fullPage: true });
}

for (const [size, viewport] of [
  ["390", { width: 390, height: 844 }],
  ["1280", { width: 1280, height: 800 }],
]) {
  for (const scheme of ["light", "dark"]) {
    const tag = `${size}-${scheme}`;
    const { context, tab } = await page(viewport, scheme);
    await tab.goto(remote + "/");
    await tab.getByLabel("Passwort").waitFor();
    await shot(tab, `login-${tag}`);
    await tab.getByLabel("Passwort").fill("falsch");
    await tab.getByRole("button", { name: "Anmelden" }).click();
    await tab.getByRole("alert").waitFor();
    await shot(tab, `login-fehler-${tag}`);
    await tab.getByLabel("Passwort").fill(password);
    await tab.getByRole("button", { name: "Anmelden" }).click();
    await tab.getByRole("link", { name: /Wetter-App/ }).waitFor();
    await shot(tab, `projekte-${tag}`);
    await tab.goto(remote + "/#/projekte/fehlt");
    await tab.getByText("Der Projektordner existiert nicht mehr.", { exact: false }).waitFor();
    await shot(tab, `build-ordner-fehlt-${tag}`);
    await tab.goto(remote + "/#/projekte/wetter");
    await tab.getByRole("radio", { name: /Android Beta/ }).waitFor();
    await sleep(800);
    await shot(tab, `build-${tag}`);
    await tab.getByRole("radio", { name: /Android Beta/ }).click();
    await tab.getByText("ist schon hochgeladen", { exact: false }).waitFor();
    await shot(tab, `build-schon-hochgeladen-${tag}`);
    await tab.getByRole("link", { name: "Warteschlange" }).click();
    await shot(tab, `warteschlange-${tag}`);
    await tab.getByRole("link", { name: "Verlauf" }).click();
    await shot(tab, `verlauf-${tag}`);
    await tab.goto(`${remote}/#/verlauf/${encodeURIComponent(ok2.id)}`);
    await tab.getByRole("heading", { name: /Wetter-App/ }).waitFor();
    await shot(tab, `lauf-${tag}`);
    await tab.goto(`${remote}/#/verlauf/${encodeURIComponent(failed.id)}`);
    await tab.getByRole("heading", { name: /iOS/ }).waitFor();
    await shot(tab, `lauf-fehlgeschlagen-${tag}`);
    await tab.getByRole("link", { name: "Offen" }).click();
    await shot(tab, `offen-${tag}`);
    await context.close();
  }
}

// The page's own storage: the token in sessionStorage only, never in the address.
const { context, tab } = await page({ width: 1280, height: 800 }, "light");
await tab.goto(remote + "/");
await tab.getByLabel("Passwort").fill(password);
await tab.getByRole("button", { name: "Anmelden" }).click();
await tab.getByRole("link", { name: /Wetter-App/ }).waitFor();
// Every width from a phone to a wide screen, each screen: no horizontal
// scrolling anywhere.
for (const width of [390, 480, 600, 768, 860, 1024, 1440, 1600]) {
  await tab.setViewportSize({ width, height: 900 });
  for (const screen of ["#/projekte", "#/projekte/wetter", "#/projekte/fehlt", "#/warteschlange", "#/verlauf",
    `#/verlauf/${encodeURIComponent(ok2.id)}`, `#/verlauf/${encodeURIComponent(failed.id)}`, "#/offen"]) {
    await tab.goto(`${remote}/${screen}`);
    await sleep(300);
    const wide = await tab.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
    if (wide) faults.push(`${screen} bei ${width} px: waagrechtes Scrollen`);
  }
}
await tab.setViewportSize({ width: 1280, height: 800 });

// Through the page: discard the waiting run, cancel the running one, start
// a build from a preset and follow its log to the end.
await tab.getByRole("link", { name: "Warteschlange" }).click();
await tab.getByRole("button", { name: "Wartende verwerfen" }).click();
await tab.getByText("0 wartend").waitFor();
await tab.goto(remote + "/#/projekte/wetter");
await tab.getByRole("button", { name: "Abbrechen", exact: true }).click();
await tab.getByRole("button", { name: "Build starten" }).waitFor({ timeout: 15000 });
await tab.getByRole("radio", { name: /iOS App Store/ }).click();
await tab.getByRole("button", { name: "Build starten" }).click();
await tab.getByText("Build fehlgeschlagen (Exit 1).").waitFor({ timeout: 15000 });
await shot(tab, "build-gestartet-1280-light");
if (logLines > 0) {
  await tab.evaluate(() => {
    window.longest = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.longest = Math.max(window.longest, entry.duration);
    }).observe({ type: "longtask", buffered: false });
  });
  const began = Date.now();
  // The observer itself is checked: a task of 80 ms must show.
  await tab.evaluate(() => {
    setTimeout(() => {
      const end = performance.now() + 80;
      while (performance.now() < end);
    }, 0);
  });
  await sleep(200);
  if ((await tab.evaluate(() => window.longest)) < 50) faults.push("Long-Task-Messung sieht nichts");
  await tab.evaluate(() => {
    window.longest = 0;
  });
  await tab.getByRole("radio", { name: /Viele Zeilen/ }).click();
  await tab.getByRole("button", { name: "Build starten" }).click();
  await tab.getByText(`Zeile ${logLines}`, { exact: true }).waitFor({ timeout: 120000 });
  const longest = await tab.evaluate(() => window.longest);
  const counter = await tab.locator(".log-counter").textContent();
  console.log(`${logLines} Zeilen in ${Date.now() - began} ms, längste Aufgabe ${longest} ms, Zähler: ${counter}`);
  if (longest >= 50) faults.push(`längste Aufgabe ${longest} ms`);
}
const leaks = await tab.evaluate(() => ({ local: localStorage.length, url: location.href }));
if (leaks.local !== 0) faults.push("localStorage ist nicht leer");
await call("POST", "/remote-access/logout-all");
await tab.getByText("Die Sitzung wurde beendet. Bitte erneut anmelden.").waitFor({ timeout: 10000 });
await shot(tab, "abgemeldet-1280-light");
await context.close();

await browser.close();
worker.stdin.end();
await new Promise((done) => worker.once("exit", done));
if (!keep) rmSync(home, { recursive: true, force: true });
for (const fault of faults) console.log(`Fehler: ${fault}`);
console.log(`${faults.length} Fehler, Bilder in ${out}`);
process.exit(faults.length === 0 ? 0 : 1);
