// The live log of one run: a virtualised list (only the rows in sight exist
// in the page), a filter, "Nur Fehler" and "Am Ende festhalten". New lines
// are taken in once per frame, and the filter looks only at lines it has not
// seen, so a fast build never blocks the page for long.

import { useEffect, useLayoutEffect, useReducer, useRef, useState } from "preact/hooks";
import { LineKind, LogBuffer, LogFilter, logs } from "./log";
import { Chip, countOf, showToast } from "./ui";

const kRowHeight = 18;
const kOverscan = 12;

export function LogView(props: { runId: string; title?: string }) {
  const { runId } = props;
  const [buffer, setBuffer] = useState<LogBuffer | null>(null);
  const [, bump] = useReducer((n: number, _: unknown) => n + 1, 0);
  const repaint = () => bump(undefined);
  const [filter, setFilter] = useState("");
  const [errorsOnly, setErrorsOnly] = useState(false);
  const [follow, setFollow] = useState(true);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(360);
  const matches = useRef(new LogFilter());
  const box = useRef<HTMLDivElement>(null);
  const spacer = useRef<HTMLDivElement>(null);
  const scrollFrame = useRef(0);

  useEffect(() => {
    const opened = logs.open(runId);
    setBuffer(opened);
    const stop = opened.subscribe(repaint);
    return () => {
      stop();
      logs.close(runId);
    };
  }, [runId]);

  useEffect(() => {
    const element = box.current;
    if (!element) return;
    const observer = new ResizeObserver(() => setViewport(element.clientHeight || 360));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  if (matches.current.filter !== filter || matches.current.errorsOnly !== errorsOnly) {
    matches.current.reset(filter, errorsOnly);
  }
  if (buffer) matches.current.update(buffer);
  const count = buffer ? matches.current.count(buffer) : 0;
  const held = buffer ? buffer.length : 0;
  const dropped = buffer ? buffer.dropped : 0;

  // The spacer's height through the CSSOM: the page's policy allows no style
  // attributes.
  useLayoutEffect(() => {
    if (spacer.current) spacer.current.style.height = `${count * kRowHeight}px`;
    const element = box.current;
    if (follow && element) {
      const end = Math.max(0, count * kRowHeight - element.clientHeight);
      if (Math.abs(element.scrollTop - end) > 1) element.scrollTop = end;
      if (scrollTop !== element.scrollTop) setScrollTop(element.scrollTop);
    }
  });

  const onScroll = () => {
    if (scrollFrame.current) return;
    scrollFrame.current = requestAnimationFrame(() => {
      scrollFrame.current = 0;
      const element = box.current;
      if (!element) return;
      setScrollTop(element.scrollTop);
      // Scrolling up lets go of the end; back at the end holds it again.
      const atEnd = element.scrollTop + element.clientHeight >= element.scrollHeight - kRowHeight;
      if (follow && !atEnd && element.scrollHeight > element.clientHeight) setFollow(false);
    });
  };

  const first = Math.max(0, Math.floor(scrollTop / kRowHeight) - kOverscan);
  const last = Math.min(count, Math.ceil((scrollTop + viewport) / kRowHeight) + kOverscan);
  const rows = [];
  if (buffer) {
    for (let index = first; index < last; index += 1) {
      const line = matches.current.line(buffer, index);
      const kind = buffer.kind(line);
      const cls =
        kind === LineKind.system ? "row sys" : buffer.isError(line) ? "row err" : "row";
      rows.push(
        <div key={line} class={cls} style={{ transform: `translateY(${index * kRowHeight}px)` }}>
          {buffer.text(line)}
        </div>,
      );
    }
  }

  const counter =
    dropped === 0
      ? countOf(count, "Zeile", "Zeilen")
      : `${count} von ${countOf(held, "Zeile", "Zeilen")} (${dropped} verworfen, vollständig auf Platte)`;

  const copy = () => {
    if (!buffer) return;
    navigator.clipboard?.writeText(buffer.asText(errorsOnly)).then(
      () => showToast("Log kopiert"),
      () => showToast("Kopieren ist in diesem Browser nicht erlaubt."),
    );
  };

  return (
    <section class="log" aria-label={props.title ?? "Log"}>
      <div class="log-bar">
        <input
          type="search"
          class="log-filter"
          placeholder="Filtern …"
          aria-label="Filtern"
          value={filter}
          onInput={(event) => setFilter((event.target as HTMLInputElement).value)}
        />
        <Chip label="Nur Fehler" on={errorsOnly} onToggle={setErrorsOnly} />
        <Chip label="Am Ende festhalten" on={follow} onToggle={setFollow} />
        <span class="log-counter" aria-live="off">
          {counter}
        </span>
        <button type="button" class="text" onClick={copy}>
          Log kopieren
        </button>
      </div>
      <div
        class="log-lines"
        ref={box}
        onScroll={onScroll}
        role="log"
        aria-live="off"
        aria-label="Logzeilen"
        tabIndex={0}
      >
        <div class="log-spacer" ref={spacer}>
          {rows}
        </div>
        {count === 0 && (
          <div class="log-empty">
            {held > 0 ? "Keine Zeile passt zum Filter." : "Noch keine Ausgabe."}
          </div>
        )}
      </div>
    </section>
  );
}
