// The web interface as a person uses it, in one browser from login to
// logout, with screenshots of every screen on the way:
//
//   node cases.mjs CONFIG.json
//
// CONFIG: url (the remote server's page), spki, chromium, password,
// wrongPassword, api ({port, token}: the desktop's loopback API), project and
// preset names, downloadPath (where the artifact is saved), shots (folder).
// Prints one JSON line per step ({step, ok, error?, detail?}); the test
// checks them and the backend's own view afterwards.

import { mkdir, readFile } from "node:fs/promises";
import { launch, reporter } from "./browser.mjs";

const config = JSON.parse(await readFile(process.argv[2], "utf8"));
const timeout = 20000;

const texts = {
  password: "Passwort",
  login: "Anmelden",
  wrongPassword: "Passwort falsch.",
  tooMany: "Zu viele Fehlversuche. Bitte in ein paar Minuten erneut versuchen.",
  start: "Build starten",
  cancel: "Abbrechen",
  cancelled: "Abgebrochen",
  projects: "Projekte",
  history: "Verlauf",
  succeeded: "Erfolgreich",
  queue: "Warteschlange",
  pending: "Offen",
  log: "Logzeilen",
  notes: "Notizen",
  onlyErrors: "Nur Fehler",
  filter: "Filtern",
};

const browser = await launch(config);
const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1280, height: 800 } });
context.setDefaultTimeout(timeout);
const page = await context.newPage();
const problems = [];
page.on("pageerror", (error) => problems.push(`Seitenfehler: ${error.message}`));
page.on("console", (message) => {
  // A script or style that the policy refuses shows up here; failed requests
  // (the wrong passwords' 401) are the cases' own business.
  if (/Content Security Policy/i.test(message.text())) problems.push(`Konsole: ${message.text()}`);
});
const requested = [];
page.on("request", (request) => requested.push(request.url()));
const sockets = [];
page.on("websocket", (socket) => {
  const entry = { url: socket.url(), closed: false };
  socket.on("close", () => (entry.closed = true));
  sockets.push(entry);
});


// Every screen at a phone's and a desktop's size, light and dark; back to the
// desktop size and the light scheme afterwards.
async function shots(name) {
  await mkdir(config.shots, { recursive: true });
  for (const [label, size] of [["390x844", { width: 390, height: 844 }], ["1280x800", { width: 1280, height: 800 }]]) {
    await page.setViewportSize(size);
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      const scroll = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      if (scroll > 0) problems.push(`${name} ${label} ${scheme}: ${scroll} px waagrecht zu scrollen`);
      await page.screenshot({ path: `${config.shots}/${name}-${label}-${scheme}.png`, fullPage: true });
    }
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.emulateMedia({ colorScheme: "light" });
}

async function submitPassword(password) {
  const field = page.getByLabel(texts.password, { exact: true });
  await field.fill(password);
  const answer = page.waitForResponse((r) => r.url().endsWith("/api/v1/auth/login"));
  await page.getByRole("button", { name: texts.login }).click();
  return answer;
}

// Whether any trace of the token is where it must never be.
async function tokenLeaks(token) {
  const where = await page.evaluate(() => ({ url: location.href, local: JSON.stringify({ ...localStorage }) }));
  const leaks = [];
  if (where.url.includes(token)) leaks.push(`URL ${where.url}`);
  if (where.local.includes(token)) leaks.push("localStorage");
  if (where.local !== "{}") leaks.push(`localStorage ist nicht leer: ${where.local}`);
  return leaks;
}

// The numbers of the "Zeile N" lines the log shows now, top to bottom.
async function shownLineNumbers() {
  const text = await page.getByRole("log", { name: texts.log }).innerText();
  return [...text.matchAll(/Zeile (\d+)/g)].map((m) => Number(m[1]));
}

function consecutive(numbers) {
  return numbers.every((n, i) => i === 0 || n === numbers[i - 1] + 1);
}

function projectLink() {
  return page.getByRole("list", { name: texts.projects }).getByRole("link", { name: config.project });
}

function tab(name) {
  return page.getByRole("navigation", { name: "Bereiche" }).getByRole("link", { name });
}

// The newest run of the preset in the history's list.
function runRow(preset) {
  return page.getByRole("list", { name: "Läufe" }).getByRole("link").filter({ hasText: preset }).first();
}

async function desktopApi(method, path) {
  const answer = await fetch(`http://127.0.0.1:${config.api.port}/api/v1${path}`, {
    method,
    headers: { Authorization: `Bearer ${config.api.token}` },
  });
  if (!answer.ok) throw new Error(`${method} ${path}: ${answer.status} ${await answer.text()}`);
}

let token = "";
// A failed step leaves a picture of what the page showed.
const { step, failed } = reporter((name) => page.screenshot({ path: `${config.shots}/fehler-${name.replaceAll(" ", "-")}.png` }));

await step("falsches Passwort", async () => {
  await page.goto(config.url);
  await shots("anmeldung");
  const answer = await submitPassword(config.wrongPassword);
  if (answer.status() !== 401) throw new Error(`Antwort ${answer.status()}`);
  await page.getByText(texts.wrongPassword, { exact: true }).waitFor();
  await shots("anmeldung-fehler");
});

await step("Anmeldung", async () => {
  const answer = await submitPassword(config.password);
  if (answer.status() !== 200) throw new Error(`Antwort ${answer.status()}`);
  token = (await answer.json()).token;
  await projectLink().waitFor();
  const leaks = await tokenLeaks(token);
  if (leaks.length) throw new Error(leaks.join("; "));
  const kept = await page.evaluate(() => JSON.stringify({ ...sessionStorage }));
  if (!kept.includes(token)) throw new Error("Das Token liegt nicht im sessionStorage");
  await shots("projekte");
});

await step("Build starten", async () => {
  await projectLink().click();
  await page.getByRole("radio", { name: config.slowPreset }).click();
  await shots("build");
  await page.getByRole("button", { name: texts.start, exact: true }).click();
  await page.getByRole("log", { name: texts.log }).getByText("Zeile 5", { exact: true }).waitFor();
}, ["Anmeldung"]);

await step("Logzeilen in Reihenfolge", async () => {
  const early = await shownLineNumbers();
  await page.getByRole("log", { name: texts.log }).getByText("Zeile 40", { exact: true }).waitFor();
  const later = await shownLineNumbers();
  if (!early.length || !consecutive(early)) throw new Error(`früh: ${early.join(",")}`);
  if (!consecutive(later)) throw new Error(`später: ${later.join(",")}`);
  if (Math.max(...later) <= Math.max(...early)) throw new Error("keine neuen Zeilen");
  await shots("log");
  return { early: early.length, later: later.length };
}, ["Build starten"]);

// Waits until the check holds for what the log shows; false after the time.
// Waits until the check holds for the rows the log shows; throws with the
// rows it saw last when it does not within ten seconds.
async function logShows(check, what) {
  let rows = [];
  for (let i = 0; i < 100; ++i) {
    rows = (await page.getByRole("log", { name: texts.log }).innerText()).split("\n").filter((r) => r.trim());
    if (rows.length && check(rows)) return;
    await page.waitForTimeout(100);
  }
  throw new Error(`${what}: ${rows.slice(0, 8).join(" | ")}`);
}

await step("Filtern und Nur Fehler", async () => {
  const onlyErrors = page.getByRole("button", { name: texts.onlyErrors, exact: true });
  await onlyErrors.click();
  await logShows((rows) => rows.every((r) => /^Fehler \d+$/.test(r)), "Nur Fehler zeigt andere Zeilen");
  await onlyErrors.click();
  const filter = page.getByLabel(texts.filter, { exact: true });
  await filter.fill("Zeile 2");
  await logShows((rows) => rows.every((r) => r.includes("Zeile 2")), "Der Filter zeigt andere Zeilen");
  await filter.fill("");
  await logShows((rows) => rows.some((r) => /^Fehler/.test(r)) && rows.some((r) => /^Zeile/.test(r)), "Ohne Filter fehlen Zeilen");
}, ["Build starten"]);

await step("Abbrechen", async () => {
  // The queue while the build runs, then back to the build.
  await tab(texts.queue).click();
  await page.getByText(config.slowPreset).first().waitFor();
  await shots("warteschlange");
  await page.goBack();
  await page.getByRole("log", { name: texts.log }).waitFor();
  await page.getByRole("button", { name: texts.cancel, exact: true }).first().click();
  await page.getByText(texts.cancelled, { exact: true }).first().waitFor();
  await page.getByRole("button", { name: texts.start, exact: true }).waitFor();
}, ["Build starten"]);

await step("Verlauf zeigt den Abbruch", async () => {
  await tab(texts.history).click();
  await runRow(config.slowPreset).getByText(texts.cancelled, { exact: true }).waitFor();
  await shots("verlauf");
}, ["Abbrechen"]);

await step("Artefakt herunterladen", async () => {
  await tab(texts.projects).click();
  await projectLink().click();
  await page.getByRole("radio", { name: config.fastPreset }).click();
  await page.getByRole("button", { name: texts.start, exact: true }).click();
  await page.getByRole("log", { name: texts.log }).getByText(config.lastLine, { exact: true }).waitFor();
  await tab(texts.history).click();
  await runRow(config.fastPreset).getByText(texts.succeeded, { exact: true }).waitFor();
  await runRow(config.fastPreset).click();
  const button = page.getByRole("button", { name: `Herunterladen: ${config.artifactName}` });
  await button.waitFor();
  await shots("lauf");
  const download = page.waitForEvent("download");
  await button.click();
  await (await download).saveAs(config.downloadPath);
  // The run's checklist is still open: the pending view lists it.
  await tab(texts.pending).click();
  await page.getByText(config.fastPreset).first().waitFor();
  await shots("offen");
  await page.goBack();
}, ["Anmeldung"]);

await step("Checkliste und Notiz bleiben", async () => {
  const toggled = page.waitForResponse((r) => r.url().includes("/checklist/") && r.request().method() === "POST");
  await page.getByRole("checkbox", { name: config.checklistItem }).check();
  if ((await toggled).status() !== 204 && (await toggled).status() !== 200) throw new Error(`Haken: ${(await toggled).status()}`);
  const notes = page.getByRole("textbox", { name: texts.notes });
  const saved = page.waitForResponse((r) => r.url().includes("/notes") && r.request().method() === "PUT");
  await notes.fill(config.note);
  await notes.blur();
  if (!(await saved).ok()) throw new Error(`Notiz: ${(await saved).status()}`);
  await page.reload();
  await page.getByRole("checkbox", { name: config.checklistItem }).waitFor();
  if (!(await page.getByRole("checkbox", { name: config.checklistItem }).isChecked())) throw new Error("Haken fehlt");
  const kept = await page.getByRole("textbox", { name: texts.notes }).inputValue();
  if (kept !== config.note) throw new Error(`Notiz: ${kept}`);
  const leaks = await tokenLeaks(token);
  if (leaks.length) throw new Error(leaks.join("; "));
}, ["Artefakt herunterladen"]);

await step("Warteschlange und Offen", async () => {
  await tab(texts.queue).click();
  await shots("warteschlange-leer");
  await tab(texts.pending).click();
  await shots("offen-leer");
}, ["Anmeldung"]);

await step("Abmelden überall", async () => {
  // The page's socket is the newest one: those of the page before a reload
  // are left behind without a close event.
  const open = sockets.slice(-1).filter((s) => !s.closed);
  if (!open.length) throw new Error("kein offener Event-Socket");
  for (const s of open) if (!/[?&]token=/.test(s.url)) throw new Error(`Socket ohne Token: ${s.url}`);
  await desktopApi("POST", "/remote-access/logout-all");
  await page.getByLabel(texts.password, { exact: true }).waitFor();
  // The browser may tell of the close a moment after the page acted on it.
  for (let i = 0; i < 100 && open.some((s) => !s.closed); ++i) await page.waitForTimeout(100);
  if (open.some((s) => !s.closed)) throw new Error("Der Socket blieb offen");
  // The login says why it is back.
  const notice = page.getByRole("main").getByRole("status");
  await notice.waitFor();
  const leaks = await tokenLeaks(token);
  if (leaks.length) throw new Error(leaks.join("; "));
  await shots("abgemeldet");
  return { notice: await notice.innerText() };
}, ["Anmeldung"]);

await step("zu viele Fehlversuche", async () => {
  if (!(await page.getByLabel(texts.password, { exact: true }).isVisible())) await page.goto(config.url);
  // The login earlier forgave the first wrong password: ten new ones.
  for (let i = 0; i < 10; ++i) {
    const answer = await submitPassword(config.wrongPassword);
    if (answer.status() !== 401) throw new Error(`Versuch ${i + 1}: Antwort ${answer.status()}`);
    await page.getByText(texts.wrongPassword, { exact: true }).waitFor();
  }
  const answer = await submitPassword(config.password);
  if (answer.status() !== 429) throw new Error(`Antwort ${answer.status()}`);
  await page.getByText(texts.tooMany, { exact: true }).waitFor();
});

await step("keine Fehler in der Seite", async () => {
  // Only the event socket carries the token in its address.
  if (token) {
    for (const url of requested) if (url.includes(token)) problems.push(`Token in ${url}`);
  }
  if (problems.length) throw new Error(problems.join("\n"));
});

await browser.close();
process.exit(failed.size ? 1 : 0);
