// The web interface's side of bench/scripts/web_log.sh, run by it in a folder
// that holds playwright-core:
//
//   node web_log.mjs CONFIG.json
//
// CONFIG: url, spki, chromium, password, project, preset, lines (what the
// build prints), api ({port, token}), lastLine. Prints one JSON object with
// the figures.

import { readFile } from "node:fs/promises";
import { launch } from "./browser.mjs";

const config = JSON.parse(await readFile(process.argv[2], "utf8"));

const browser = await launch(config);
const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
context.setDefaultTimeout(120000);
// Long tasks from the document's start on, kept where the script finds them.
await context.addInitScript(() => {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longTasks.push(entry.duration);
  }).observe({ type: "longtask", buffered: true });
});
const page = await context.newPage();
const cdp = await context.newCDPSession(page);
await cdp.send("Network.enable");
await cdp.send("Network.setCacheDisabled", { cacheDisabled: true });

// The first load: every byte that came over the wire (compressed, with
// headers) until the login can be used.
let wireBytes = 0;
const files = [];
cdp.on("Network.loadingFinished", (event) => (wireBytes += event.encodedDataLength));
cdp.on("Network.responseReceived", (event) =>
  files.push({ url: event.response.url, encoding: event.response.headers["content-encoding"] ?? event.response.headers["Content-Encoding"] ?? "" }),
);
const loadStarted = performance.now();
await page.goto(config.url);
const password = page.getByLabel("Passwort", { exact: true });
await password.waitFor();
const interactiveMs = performance.now() - loadStarted;
await page.waitForLoadState("networkidle");
const navigation = await page.evaluate(() => {
  const entry = performance.getEntriesByType("navigation")[0];
  return { domInteractive: entry.domInteractive, loadEventEnd: entry.loadEventEnd };
});
const firstLoad = { wireBytes, files: files.length, uncompressed: files.filter((f) => !/gzip|br/.test(f.encoding)).map((f) => f.url) };
await cdp.send("Network.setCacheDisabled", { cacheDisabled: false });

async function heapBytes() {
  await cdp.send("HeapProfiler.collectGarbage");
  return (await cdp.send("Runtime.getHeapUsage")).usedSize;
}

await password.fill(config.password);
await page.getByRole("button", { name: "Anmelden" }).click();
await page.getByRole("list", { name: "Projekte" }).getByRole("link", { name: config.project }).click();
await page.getByRole("radio", { name: config.preset }).click();
await page.getByRole("button", { name: "Build starten", exact: true }).waitFor();
const heapBefore = await heapBytes();
await page.evaluate(() => (window.__longTasks.length = 0));

const started = performance.now();
await page.getByRole("button", { name: "Build starten", exact: true }).click();
const log = page.getByRole("log", { name: "Logzeilen" });
await log.getByText(config.lastLine, { exact: true }).waitFor({ timeout: 600000 });
const followedMs = performance.now() - started;

// What the page holds and what it has seen, from its own counter.
const counter = await page.locator(".log-counter").innerText();
const numbers = [...counter.matchAll(/\d+/g)].map((m) => Number(m[0]));
const arrived = /verworfen/.test(counter) ? numbers[1] + numbers[2] : numbers[0];
const held = /verworfen/.test(counter) ? numbers[1] : numbers[0];
const longTasks = await page.evaluate(() => window.__longTasks.slice());
// The observer itself is checked: a task of 80 ms made on purpose must show.
await page.evaluate(() => {
  window.__longTasks.length = 0;
  setTimeout(() => {
    const until = performance.now() + 80;
    while (performance.now() < until) {}
  });
});
await page.waitForFunction(() => window.__longTasks.length > 0, null, { timeout: 10000 }).catch(() => {});
const observerSees = await page.evaluate(() => window.__longTasks.length > 0);
const heapAfter = await heapBytes();

// The backend's own count of the run's lines.
const runs = await (
  await fetch(`http://127.0.0.1:${config.api.port}/api/v1/runs`, { headers: { Authorization: `Bearer ${config.api.token}` } })
).json();
const run = runs.find((r) => r.presetId === config.presetId);
const backendLog = await (
  await fetch(`http://127.0.0.1:${config.api.port}/api/v1/runs/${encodeURIComponent(run.id)}/log?limit=1`, {
    headers: { Authorization: `Bearer ${config.api.token}` },
  })
).json();

console.log(
  JSON.stringify({
    firstLoad,
    interactiveMs,
    navigation,
    followedMs,
    counter,
    arrived,
    held,
    backendTotal: backendLog.total,
    longTasks: { count: longTasks.length, longestMs: longTasks.length ? Math.max(...longTasks) : 0, observerSees },
    heap: { before: heapBefore, after: heapAfter },
  }),
);
await browser.close();
