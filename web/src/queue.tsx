// The queue: running and waiting runs, cancel one, discard the waiting ones,
// cancel everything.

import { api, seg } from "./api";
import { href } from "./route";
import { useApp } from "./store";
import type { QueueEntry } from "./types";
import { versionLabel } from "./types";
import { errorText, formatDuration, runTitle, showToast, StatusMark, useNow } from "./ui";

async function call(path: string, body?: unknown): Promise<void> {
  try {
    await api.post(path, body ?? {});
  } catch (error) {
    showToast(errorText(error));
  }
}

function EntryCard(props: { entry: QueueEntry; now: number; index: number; waiting: number }) {
  const { entry, now } = props;
  const run = entry.run;
  const title = runTitle(run);
  const running = run.status === "running";
  const detail = [versionLabel(run)];
  if (entry.label && entry.label !== title && !title.includes(entry.label)) detail.push(entry.label);
  if (entry.preSteps && entry.preSteps.length > 0) detail.push(`Pre-Steps: ${entry.preSteps.join(", ")}`);
  if (running) detail.push(formatDuration(now - new Date(run.startedAt).getTime()));
  return (
    <li class="card queue-card">
      <div class="queue-main">
        <StatusMark status={run.status} />
        <a class="queue-title" href={href({ screen: "history", runId: run.id })}>
          {title}
        </a>
        <span class="muted small">{detail.join(" · ")}</span>
      </div>
      <div class="queue-actions">
        {!running && (
          <>
            <button
              type="button"
              class="icon"
              aria-label={`Nach oben: ${title}`}
              title="Nach oben"
              disabled={props.index === 0}
              onClick={() => call(`/queue/${seg(run.id)}/move`, { delta: -1 })}
            >
              ↑
            </button>
            <button
              type="button"
              class="icon"
              aria-label={`Nach unten: ${title}`}
              title="Nach unten"
              disabled={props.index === props.waiting - 1}
              onClick={() => call(`/queue/${seg(run.id)}/move`, { delta: 1 })}
            >
              ↓
            </button>
          </>
        )}
        <button
          type="button"
          class="outlined danger"
          aria-label={running ? `Abbrechen: ${title}` : `Aus der Warteschlange nehmen: ${title}`}
          title={running ? "Abbrechen" : "Aus der Warteschlange nehmen"}
          onClick={() => call(`/queue/${seg(run.id)}/cancel`)}
        >
          {running ? "Abbrechen" : "Entfernen"}
        </button>
      </div>
    </li>
  );
}

export function QueueScreen() {
  const state = useApp();
  const running = state.queue.filter((e) => e.run?.status === "running");
  const waiting = state.queue.filter((e) => e.run?.status === "queued");
  const now = useNow(1000, running.length > 0);

  if (running.length === 0 && waiting.length === 0) {
    return (
      <section class="screen" aria-label="Warteschlange">
        <h2 class="section-title">Warteschlange</h2>
        <div class="empty-block">
          <p class="empty-title">Die Warteschlange ist leer.</p>
          <p class="muted">
            Im Tab „Build" lassen sich mit „Zur Warteschlange" mehrere Builds hintereinander
            einreihen – auch über Projekte hinweg.
          </p>
          <a class="outlined button" href={href({ screen: "projects" })}>
            Zum Build-Tab
          </a>
        </div>
      </section>
    );
  }

  return (
    <section class="screen" aria-label="Warteschlange">
      <div class="screen-head">
        <h2 class="section-title">Warteschlange</h2>
        <span class="muted">
          {running.length} laufend · {waiting.length} wartend
        </span>
      </div>
      <p class="muted small">Pro Projekt läuft immer nur ein Build.</p>
      <div class="actions">
        <button
          type="button"
          class="outlined"
          disabled={waiting.length === 0}
          onClick={() => call("/queue/cancel-waiting")}
        >
          Wartende verwerfen
        </button>
        <button type="button" class="outlined danger" onClick={() => call("/queue/cancel-all")}>
          Alles abbrechen
        </button>
      </div>
      {running.length > 0 && (
        <>
          <h3 class="sub-title">Laufend</h3>
          <ul class="cards">
            {running.map((entry, index) => (
              <EntryCard key={entry.run.id} entry={entry} now={now} index={index} waiting={0} />
            ))}
          </ul>
        </>
      )}
      {waiting.length > 0 && (
        <>
          <h3 class="sub-title">Wartend</h3>
          <ul class="cards">
            {waiting.map((entry, index) => (
              <EntryCard
                key={entry.run.id}
                entry={entry}
                now={now}
                index={index}
                waiting={waiting.length}
              />
            ))}
          </ul>
        </>
      )}
    </section>
  );
}
