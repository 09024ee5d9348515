// Small parts every screen uses: toasts, chips, status marks, formatting.

import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import type { Run, RunStatus } from "./types";
import { statusLabels } from "./types";

// ---- toasts ------------------------------------------------------------------

type ToastListener = (text: string | null) => void;
const toastListeners = new Set<ToastListener>();
let toastTimer: number | undefined;

export function showToast(text: string): void {
  for (const listener of toastListeners) listener(text);
  if (toastTimer !== undefined) clearTimeout(toastTimer);
  toastTimer = window.setTimeout(() => {
    for (const listener of toastListeners) listener(null);
  }, 5000);
}

export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function ToastHost() {
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    toastListeners.add(setText);
    return () => {
      toastListeners.delete(setText);
    };
  }, []);
  return (
    <div class="toast-host" role="status" aria-live="polite">
      {text !== null && <div class="toast">{text}</div>}
    </div>
  );
}

// ---- controls ----------------------------------------------------------------

export function Chip(props: {
  label: string;
  on: boolean;
  onToggle: (on: boolean) => void;
}) {
  return (
    <button
      type="button"
      class={props.on ? "chip on" : "chip"}
      aria-pressed={props.on}
      onClick={() => props.onToggle(!props.on)}
    >
      {props.label}
    </button>
  );
}

export function Banner(props: { kind: "error" | "warning" | "info"; children: ComponentChildren }) {
  return (
    <div class={`banner ${props.kind}`} role={props.kind === "error" ? "alert" : "note"}>
      {props.children}
    </div>
  );
}

export function StatusMark(props: { status: RunStatus }) {
  return (
    <span class={`status status-${props.status}`}>
      <span class="dot" aria-hidden="true" />
      {statusLabels[props.status] ?? props.status}
    </span>
  );
}

// ---- formatting --------------------------------------------------------------

function two(value: number): string {
  return String(value).padStart(2, "0");
}

// "19.12.2026 14:05", as the desktop.
export function formatDateTime(iso: string | null | undefined): string {
  if (!iso) return "–";
  const time = new Date(iso);
  if (Number.isNaN(time.getTime())) return "–";
  return `${two(time.getDate())}.${two(time.getMonth() + 1)}.${time.getFullYear()} ${two(
    time.getHours(),
  )}:${two(time.getMinutes())}`;
}

// "42s", "3m 5s", "1h 2m"; "–" while the run has not finished.
export function formatDuration(milliseconds: number | null): string {
  if (milliseconds === null) return "–";
  const seconds = Math.trunc(milliseconds / 1000);
  const minutes = Math.trunc(seconds / 60);
  if (minutes < 1) return `${seconds}s`;
  if (minutes < 60) return `${minutes}m ${seconds % 60}s`;
  return `${Math.trunc(minutes / 60)}h ${minutes % 60}m`;
}

export function runDuration(run: Run): number | null {
  if (!run.finishedAt) return null;
  return new Date(run.finishedAt).getTime() - new Date(run.startedAt).getTime();
}

export function countOf(count: number, one: string, many: string): string {
  return `${count} ${count === 1 ? one : many}`;
}

export function formatBytes(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined) return "–";
  const units = ["B", "KB", "MB", "GB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = unit === 0 ? 0 : 1;
  return `${value.toLocaleString("de-DE", { maximumFractionDigits: digits })} ${units[unit]}`;
}

// A ticking clock for running runs.
export function useNow(intervalMs: number, active: boolean): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!active) return;
    const timer = window.setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs, active]);
  return now;
}

export function runTitle(run: Run): string {
  const project = run.projectName || run.projectId;
  const preset = run.presetName || run.presetId || "";
  return preset ? `${project} · ${preset}` : project;
}
