// The page's rules without a browser: the log buffer and its filter, the
// build number proposal, the addresses of the screens and the API client's
// answers to errors. Run by scripts/test.mjs under `node --test`.

import assert from "node:assert/strict";
import { beforeEach, test } from "node:test";
import { ApiClient, ApiError } from "../src/api";
import { suggestBuildNumber } from "../src/build";
import { kLogCapacity, LogBuffer, LogFilter, looksLikeError } from "../src/log";
import { href, parseRoute } from "../src/route";
import type { Preset } from "../src/types";

// Repaints wait for the next frame in the page; here for the next turn.
(globalThis as Record<string, unknown>).requestAnimationFrame = (callback: () => void) =>
  setTimeout(callback, 0);

const lines = (from: number, count: number, stream = "out") =>
  Array.from({ length: count }, (_, i) => ({ s: stream as "out", x: `Zeile ${from + i}` }));

function texts(buffer: LogBuffer): string[] {
  const out: string[] = [];
  for (let line = buffer.first; line < buffer.next; line += 1) out.push(buffer.text(line));
  return out;
}

test("a log takes the first answer, then only the lines after it, in order", () => {
  const buffer = new LogBuffer("r");
  // A batch before the first answer, partly inside it, partly after it.
  buffer.receive({ runId: "r", start: 3, lines: lines(3, 4) });
  buffer.reset({ lines: lines(0, 5), total: 5, dropped: 0 });
  buffer.receive({ runId: "r", start: 7, lines: lines(7, 2) });
  // A batch that came twice changes nothing.
  buffer.receive({ runId: "r", start: 7, lines: lines(7, 2) });
  assert.deepEqual(texts(buffer), lines(0, 9).map((l) => l.x));
  assert.equal(buffer.dropped, 0);
});

test("a log holds at most its capacity and counts the rest as dropped", () => {
  const buffer = new LogBuffer("r");
  buffer.reset({ lines: lines(100, 10), total: 110, dropped: 100 });
  assert.equal(buffer.first, 100);
  assert.equal(buffer.dropped, 100);
  for (let start = 110; start < 110 + 3 * kLogCapacity; start += 1000) {
    buffer.receive({ runId: "r", start, lines: lines(start, 1000) });
  }
  const total = 110 + 3 * kLogCapacity;
  assert.equal(buffer.length, kLogCapacity);
  assert.equal(buffer.dropped, total - kLogCapacity);
  assert.equal(buffer.text(total - 1), `Zeile ${total - 1}`);
  assert.equal(buffer.text(buffer.first), `Zeile ${total - kLogCapacity}`);
});

test("a gap in the lines drops what was held before it", () => {
  const buffer = new LogBuffer("r");
  buffer.reset({ lines: lines(0, 3), total: 3 });
  buffer.receive({ runId: "r", start: 10, lines: lines(10, 2) });
  assert.deepEqual(texts(buffer), ["Zeile 10", "Zeile 11"]);
  assert.equal(buffer.dropped, 10);
});

test("error lines are standard error or the desktop's error words", () => {
  const cases: [string, boolean][] = [
    ["error: Gradle task failed", true],
    ["FAILURE: Build failed with an exception.", true],
    ["Unhandled Exception: boom", true],
    ["ERROR in main.dart", true],
    ["Error while compiling", true],
    ["the task failed", true],
    ["xerror: nothing", false],
    ["3 errors found", false],
    ["failedTask ran", false],
    ["Fertig.", false],
  ];
  for (const [text, expected] of cases) assert.equal(looksLikeError(text), expected, text);
  const buffer = new LogBuffer("r");
  buffer.reset({ lines: [{ s: "err", x: "warning: alt" }, { s: "out", x: "ok" }], total: 2 });
  assert.equal(buffer.isError(0), true);
  assert.equal(buffer.isError(1), false);
});

test("the filter follows new and dropped lines without scanning twice", () => {
  const buffer = new LogBuffer("r");
  buffer.reset({ lines: [...lines(0, 5), { s: "err", x: "kaputt 5" }], total: 6 });
  const filter = new LogFilter();
  filter.reset("", true);
  filter.update(buffer);
  assert.equal(filter.count(buffer), 1);
  assert.equal(filter.line(buffer, 0), 5);
  buffer.receive({ runId: "r", start: 6, lines: [{ s: "out", x: "error: neu" }] });
  filter.update(buffer);
  assert.equal(filter.count(buffer), 2);
  filter.reset("zeile 3", false);
  filter.update(buffer);
  assert.equal(filter.count(buffer), 1);
  assert.equal(buffer.text(filter.line(buffer, 0)), "Zeile 3");
  filter.reset("", false);
  assert.equal(filter.count(buffer), 7);
});

test("the build number is proposed as the desktop does", () => {
  const counting: Preset = { id: "p", autoIncrementBuildNumber: true };
  const fixed: Preset = { id: "p" };
  const cases: [Preset, number | null, number | null, number | null, number | null][] = [
    [fixed, 17, 30, 40, 17],
    [fixed, null, 30, null, null],
    [counting, 17, null, null, 18],
    [counting, 17, 30, null, 31],
    [counting, 17, 30, 40, 41],
    [counting, 17, 50, 40, 51],
    [counting, null, null, 40, 41],
    [counting, null, null, null, null],
  ];
  for (const [preset, pubspec, last, uploaded, expected] of cases) {
    assert.equal(suggestBuildNumber(preset, pubspec, last, uploaded), expected, JSON.stringify([pubspec, last, uploaded]));
  }
});

test("every screen's address leads back to it", () => {
  const routes = [
    { screen: "projects" as const },
    { screen: "projects" as const, projectId: "a b/ü" },
    { screen: "queue" as const },
    { screen: "history" as const },
    { screen: "history" as const, runId: "run#1" },
    { screen: "pending" as const },
  ];
  for (const route of routes) assert.deepEqual(parseRoute(href(route)), route);
  assert.deepEqual(parseRoute(""), { screen: "projects" });
  assert.deepEqual(parseRoute("#/unbekannt"), { screen: "projects" });
});

// ---- the API client against a fake fetch --------------------------------------

const storage = new Map<string, string>();
beforeEach(() => {
  storage.clear();
  (globalThis as Record<string, unknown>).sessionStorage = {
    getItem: (key: string) => storage.get(key) ?? null,
    setItem: (key: string, value: string) => storage.set(key, value),
    removeItem: (key: string) => storage.delete(key),
  };
});

function answer(status: number, body: unknown): Response {
  return new Response(body === null ? null : JSON.stringify(body), { status });
}

test("the login shows the server's text and keeps the token for the tab", async () => {
  const client = new ApiClient();
  const seen: RequestInit[] = [];
  const replies = [
    answer(401, { error: "Passwort falsch.", code: "wrong_password" }),
    answer(429, { error: "Zu viele Fehlversuche.", code: "rate_limited" }),
    answer(200, { token: "t0k" }),
  ];
  globalThis.fetch = async (_url: unknown, init?: RequestInit) => {
    seen.push(init ?? {});
    return replies.shift()!;
  };
  await assert.rejects(client.login("x"), (e: ApiError) => e.status === 401 && e.message === "Passwort falsch.");
  await assert.rejects(client.login("x"), (e: ApiError) => e.status === 429 && e.message === "Zu viele Fehlversuche.");
  await client.login("richtig");
  assert.equal(client.loggedIn, true);
  assert.deepEqual([...storage.values()], ["t0k"]);
  assert.equal(JSON.parse(String(seen[2].body)).password, "richtig");
});

test("answers read as the desktop client reads them", async () => {
  storage.set("anvilo.session", "t0k");
  const client = new ApiClient();
  const ended: string[] = [];
  client.onUnauthorized((notice) => ended.push(notice));
  const replies: (Response | Error)[] = [
    answer(200, { a: 1 }),
    answer(404, { error: "Unbekannter Pfad /x.", code: "not_found" }),
    answer(500, "kein Objekt"),
    new TypeError("Failed to fetch"),
    answer(401, { error: "Nicht angemeldet.", code: "unauthorized" }),
  ];
  const auth: (string | undefined)[] = [];
  globalThis.fetch = async (_url: unknown, init?: RequestInit) => {
    auth.push((init?.headers as Record<string, string>)?.Authorization);
    const reply = replies.shift()!;
    if (reply instanceof Error) throw reply;
    return reply;
  };
  assert.deepEqual(await client.get("/config"), { a: 1 });
  await assert.rejects(client.get("/x"), (e: ApiError) => e.message === "Unbekannter Pfad /x." && e.code === "not_found");
  await assert.rejects(client.get("/y"), (e: ApiError) => e.message === "Fehler 500");
  await assert.rejects(client.get("/z"), (e: ApiError) => e.status === 0 && e.message === "Anvilo nicht erreichbar: Failed to fetch");
  assert.deepEqual(ended, []);
  await assert.rejects(client.get("/w"), (e: ApiError) => e.status === 401);
  assert.equal(ended.length, 1);
  assert.equal(client.loggedIn, false);
  assert.equal(storage.size, 0);
  assert.ok(auth.every((value) => value === "Bearer t0k"));
});
