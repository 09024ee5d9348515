// The logs of the runs the page shows: the run's lines so far from
// "/runs/<id>/log", then its "log" events. A buffer holds at most `capacity`
// lines, the oldest dropped, so memory stays bounded however long a build
// prints; the whole log stays on the Mac's disk.

import { api, seg } from "./api";
import type { LogAnswer, LogBatch, LogLineWire } from "./types";

export const kLogCapacity = 20000;

export const enum LineKind {
  out = 0,
  err = 1,
  system = 2,
}

// The desktop's rule for a line that counts as an error besides standard
// error output.
const kErrorPattern = /FAILURE|Exception|\berror:|\bError\b|\bERROR\b|\bfailed\b/;

export function looksLikeError(text: string): boolean {
  return kErrorPattern.test(text);
}

function kindOf(tag: string | undefined): LineKind {
  if (tag === "err") return LineKind.err;
  if (tag === "av") return LineKind.system;
  return LineKind.out;
}

export class LogBuffer {
  readonly runId: string;
  // Held lines; texts[i] is line number first + i - offset of the run.
  private texts: string[] = [];
  private kinds: LineKind[] = [];
  private errors: boolean[] = [];
  private head = 0; // index in the arrays of the first held line
  first = 0; // the run's number of the first held line
  next = 0; // the run's number of the next line to come
  droppedBefore = 0; // lines the backend had dropped already
  version = 0;
  loaded = false;
  private listeners = new Set<() => void>();
  private early: LogBatch[] = [];
  private notifyPending = false;

  constructor(runId: string) {
    this.runId = runId;
  }

  get length(): number {
    return this.next - this.first;
  }

  // Lines no longer held, here or by the backend.
  get dropped(): number {
    return this.first;
  }

  text(line: number): string {
    return this.texts[this.head + line - this.first] ?? "";
  }

  kind(line: number): LineKind {
    return this.kinds[this.head + line - this.first] ?? LineKind.out;
  }

  isError(line: number): boolean {
    return this.errors[this.head + line - this.first] ?? false;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Many batches a second become one repaint per frame.
  private changed(): void {
    this.version += 1;
    if (this.notifyPending) return;
    this.notifyPending = true;
    requestAnimationFrame(() => {
      this.notifyPending = false;
      for (const listener of [...this.listeners]) listener();
    });
  }

  reset(answer: LogAnswer): void {
    this.texts = [];
    this.kinds = [];
    this.errors = [];
    this.head = 0;
    const lines = answer.lines ?? [];
    const total = answer.total ?? lines.length;
    this.first = total - lines.length;
    this.next = this.first;
    this.append(lines);
    this.loaded = true;
    const early = this.early;
    this.early = [];
    for (const batch of early) this.receive(batch);
    this.changed();
  }

  expectReload(): void {
    this.loaded = false;
    this.early = [];
  }

  receive(batch: LogBatch): void {
    if (!this.loaded) {
      this.early.push(batch);
      return;
    }
    const lines = batch.lines ?? [];
    const start = typeof batch.start === "number" ? batch.start : this.next;
    const end = start + lines.length;
    // Lines the first answer already held come again in early batches.
    if (end <= this.next) return;
    const skip = Math.max(0, this.next - start);
    if (start > this.next) {
      // A gap: the lines in between are gone; they count as dropped.
      this.dropFront(this.length);
      this.first = start;
      this.next = start;
    }
    this.append(skip > 0 ? lines.slice(skip) : lines);
    this.changed();
  }

  private append(lines: LogLineWire[]): void {
    for (const line of lines) {
      const text = typeof line.x === "string" ? line.x : "";
      const kind = kindOf(line.s);
      this.texts.push(text);
      this.kinds.push(kind);
      this.errors.push(kind === LineKind.err || looksLikeError(text));
    }
    this.next += lines.length;
    const excess = this.length - kLogCapacity;
    if (excess > 0) this.dropFront(excess);
  }

  private dropFront(count: number): void {
    this.head += count;
    this.first += count;
    // Compacted now and then, not per line: splicing a large array per batch
    // would cost more than the batch.
    if (this.head > kLogCapacity / 4) {
      this.texts = this.texts.slice(this.head);
      this.kinds = this.kinds.slice(this.head);
      this.errors = this.errors.slice(this.head);
      this.head = 0;
    }
  }

  // The held lines as text, for the clipboard.
  asText(errorsOnly: boolean): string {
    const out: string[] = [];
    for (let line = this.first; line < this.next; line += 1) {
      if (errorsOnly && !this.isError(line)) continue;
      out.push(this.text(line));
    }
    return out.join("\n");
  }
}

// The lines of the buffer the filter lets through, kept up incrementally.
export class LogFilter {
  filter = "";
  errorsOnly = false;
  lines: number[] = [];
  private start = 0; // index into lines of the first line still held
  private scannedTo = 0;

  reset(filter: string, errorsOnly: boolean): void {
    this.filter = filter;
    this.errorsOnly = errorsOnly;
    this.lines = [];
    this.start = 0;
    this.scannedTo = 0;
    this.owner = null;
  }

  get active(): boolean {
    return this.filter !== "" || this.errorsOnly;
  }

  private owner: LogBuffer | null = null;

  update(buffer: LogBuffer): void {
    if (!this.active) return;
    if (this.owner !== buffer || this.scannedTo < buffer.first || this.scannedTo > buffer.next) {
      this.owner = buffer;
      this.lines = [];
      this.start = 0;
      this.scannedTo = buffer.first;
    }
    while (this.start < this.lines.length && this.lines[this.start] < buffer.first) this.start += 1;
    if (this.start > 4096) {
      this.lines = this.lines.slice(this.start);
      this.start = 0;
    }
    const needle = this.filter.toLowerCase();
    for (let line = this.scannedTo; line < buffer.next; line += 1) {
      if (this.errorsOnly && !buffer.isError(line)) continue;
      if (needle && !buffer.text(line).toLowerCase().includes(needle)) continue;
      this.lines.push(line);
    }
    this.scannedTo = buffer.next;
  }

  count(buffer: LogBuffer): number {
    return this.active ? this.lines.length - this.start : buffer.length;
  }

  line(buffer: LogBuffer, index: number): number {
    return this.active ? this.lines[this.start + index] : buffer.first + index;
  }
}

class LogStore {
  private buffers = new Map<string, LogBuffer>();
  private users = new Map<string, number>();

  // The run's buffer, loaded on first use; close() when no longer shown.
  open(runId: string): LogBuffer {
    let buffer = this.buffers.get(runId);
    if (!buffer) {
      buffer = new LogBuffer(runId);
      this.buffers.set(runId, buffer);
      this.load(buffer);
    }
    this.users.set(runId, (this.users.get(runId) ?? 0) + 1);
    return buffer;
  }

  close(runId: string): void {
    const count = (this.users.get(runId) ?? 1) - 1;
    if (count > 0) {
      this.users.set(runId, count);
      return;
    }
    this.users.delete(runId);
    this.buffers.delete(runId);
  }

  private load(buffer: LogBuffer): void {
    api.get<LogAnswer>(`/runs/${seg(buffer.runId)}/log`).then(
      (answer) => {
        if (this.buffers.get(buffer.runId) === buffer) buffer.reset(answer ?? {});
      },
      () => {
        if (this.buffers.get(buffer.runId) === buffer) buffer.reset({});
      },
    );
  }

  receive(data: unknown): void {
    const batch = data as LogBatch | null;
    if (!batch || typeof batch.runId !== "string") return;
    this.buffers.get(batch.runId)?.receive(batch);
  }

  // After a reconnect the lines in between may be missing: each open log
  // is read again; its lines stay shown until the answer replaces them.
  reloadOpen(): void {
    for (const buffer of this.buffers.values()) {
      buffer.expectReload();
      this.load(buffer);
    }
  }

  current(runId: string): LogBuffer | undefined {
    return this.buffers.get(runId);
  }

  clear(): void {
    this.buffers.clear();
    this.users.clear();
  }
}

export const logs = new LogStore();
