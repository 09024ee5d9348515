// The history with its filters, and the detail of one run: artifacts to
// download, the checklist, notes and the run's log.

import { useEffect, useRef, useState } from "preact/hooks";
import { api, seg } from "./api";
import { LogView } from "./logview";
import { href } from "./route";
import { projectsOf, runsNewestFirst, store, useApp } from "./store";
import type { Artifact, Run, RunStatus } from "./types";
import { statusLabels, versionLabel } from "./types";
import {
  Banner,
  Chip,
  countOf,
  errorText,
  formatBytes,
  formatDateTime,
  formatDuration,
  runDuration,
  showToast,
  StatusMark,
} from "./ui";

const kStatuses: RunStatus[] = ["success", "failed", "cancelled", "running", "queued"];
const kShownAtOnce = 200;

export function HistoryScreen(props: { runId?: string; currentProjectId?: string }) {
  if (props.runId) return <RunDetail runId={props.runId} />;
  return <HistoryList currentProjectId={props.currentProjectId} />;
}

function HistoryList(props: { currentProjectId?: string }) {
  const state = useApp();
  const [onlyProject, setOnlyProject] = useState(props.currentProjectId !== undefined);
  const [status, setStatus] = useState<string>("");
  const [limit, setLimit] = useState(kShownAtOnce);
  const project = projectsOf(state).find((p) => p.id === props.currentProjectId);
  const all = runsNewestFirst(state);
  const shown = all.filter(
    (run) =>
      (!onlyProject || !project || run.projectId === project.id) && (!status || run.status === status),
  );
  const known = new Set(projectsOf(state).map((p) => p.id));

  return (
    <section class="screen" aria-label="Verlauf">
      <div class="screen-head">
        <h2 class="section-title">Verlauf</h2>
        <span class="muted" aria-live="polite">
          {shown.length} von {all.length}
        </span>
      </div>
      <div class="filters">
        {project && (
          <Chip
            label={`Nur ${project.name || project.id}`}
            on={onlyProject}
            onToggle={setOnlyProject}
          />
        )}
        <label class="select">
          <span class="visually-hidden">Status</span>
          <select
            aria-label="Status"
            value={status}
            onChange={(e) => setStatus((e.target as HTMLSelectElement).value)}
          >
            <option value="">Alle Status</option>
            {kStatuses.map((value) => (
              <option key={value} value={value}>
                {statusLabels[value]}
              </option>
            ))}
          </select>
        </label>
      </div>
      {shown.length === 0 ? (
        <p class="empty">{all.length === 0 ? "Noch keine Builds gelaufen." : "Kein Build passt zum Filter."}</p>
      ) : (
        <ul class="runs" aria-label="Läufe">
          {shown.slice(0, limit).map((run) => (
            <RunRow key={run.id} run={run} deleted={!known.has(run.projectId)} />
          ))}
        </ul>
      )}
      {shown.length > limit && (
        <button type="button" class="outlined" onClick={() => setLimit(limit + kShownAtOnce)}>
          Weitere {Math.min(kShownAtOnce, shown.length - limit)} anzeigen
        </button>
      )}
    </section>
  );
}

function RunRow(props: { run: Run; deleted: boolean }) {
  const { run } = props;
  const total = run.checklist?.length ?? 0;
  const done = run.checklist?.filter((item) => item.done).length ?? 0;
  const project = (run.projectName || run.projectId) + (props.deleted ? " (gelöscht)" : "");
  return (
    <li>
      <a class="run-row" href={href({ screen: "history", runId: run.id })}>
        <StatusMark status={run.status} />
        <span class="run-project">{project}</span>
        <span class="run-preset">{run.presetName || run.presetId || ""}</span>
        <span class="run-version code">{versionLabel(run)}</span>
        <span class="run-start">{formatDateTime(run.startedAt)}</span>
        <span class="run-duration">{formatDuration(runDuration(run))}</span>
        {total > 0 && (
          <span class={done < total && run.status === "success" ? "check-badge open" : "check-badge"}>
            Checkliste {done}/{total}
          </span>
        )}
      </a>
    </li>
  );
}

async function download(artifact: Artifact): Promise<void> {
  const path = artifact.storedPath || artifact.sourcePath;
  try {
    const ticket = await api.post<{ url?: string; name?: string }>("/downloads", { path });
    if (!ticket?.url) throw new Error("Kein Download-Link erhalten.");
    // The link holds a one-time ticket, not the session token.
    const link = document.createElement("a");
    link.href = ticket.url;
    link.download = ticket.name ?? "";
    link.rel = "noopener";
    document.body.appendChild(link);
    link.click();
    link.remove();
  } catch (error) {
    showToast(errorText(error));
  }
}

function fileName(path: string): string {
  const parts = path.split("/");
  return parts[parts.length - 1] || path;
}

export function Checklist(props: { run: Run; compact?: boolean }) {
  const { run } = props;
  const items = run.checklist ?? [];
  const toggle = async (key: string) => {
    try {
      await api.post(`/runs/${seg(run.id)}/checklist/${seg(key)}/toggle`);
      store.refreshRun(run.id);
    } catch (error) {
      showToast(errorText(error));
    }
  };
  if (items.length === 0) return <p class="muted">Keine Checkliste</p>;
  return (
    <ul class="checklist">
      {items.map((item) => (
        <li key={item.key}>
          <label class="check">
            <input type="checkbox" checked={item.done === true} onChange={() => toggle(item.key)} />
            <span>{item.label}</span>
          </label>
        </li>
      ))}
    </ul>
  );
}

function Notes(props: { run: Run }) {
  const { run } = props;
  const [text, setText] = useState(run.notes ?? "");
  const [state, setState] = useState<"" | "saving" | "saved">("");
  const saved = useRef(run.notes ?? "");
  const timer = useRef<number | undefined>(undefined);

  // A change from elsewhere shows unless this field holds unsaved text.
  useEffect(() => {
    if (text === saved.current) setText(run.notes ?? "");
    saved.current = run.notes ?? "";
  }, [run.notes]);

  const save = async (value: string) => {
    if (timer.current !== undefined) clearTimeout(timer.current);
    timer.current = undefined;
    if (value === saved.current) return;
    setState("saving");
    try {
      await api.put(`/runs/${seg(run.id)}/notes`, { notes: value });
      saved.current = value;
      setState("saved");
    } catch (error) {
      setState("");
      showToast(errorText(error));
    }
  };

  useEffect(() => () => {
    if (timer.current !== undefined) clearTimeout(timer.current);
  }, []);

  return (
    <div class="notes">
      <label class="field">
        <span>Notizen</span>
        <textarea
          rows={3}
          placeholder="Ticketnummer, Kundenkontakt, Besonderheiten …"
          value={text}
          onInput={(e) => {
            const value = (e.target as HTMLTextAreaElement).value;
            setText(value);
            setState("");
            if (timer.current !== undefined) clearTimeout(timer.current);
            timer.current = window.setTimeout(() => void save(value), 800);
          }}
          onBlur={() => void save(text)}
        />
      </label>
      <span class="muted small" aria-live="polite">
        {state === "saving" ? "Speichert …" : state === "saved" ? "Gespeichert" : ""}
      </span>
    </div>
  );
}

function RunDetail(props: { runId: string }) {
  const state = useApp();
  const fromQueue = state.queue.find((e) => e.run.id === props.runId)?.run;
  const run = state.runs.get(props.runId) ?? fromQueue;
  const [missing, setMissing] = useState(false);

  useEffect(() => {
    setMissing(false);
    if (store.state.runs.has(props.runId)) return;
    api.get<Run>(`/runs/${seg(props.runId)}`).then(
      () => store.refreshRun(props.runId),
      () => setMissing(true),
    );
  }, [props.runId]);

  if (!run) {
    return (
      <section class="screen">
        <a class="back text" href={href({ screen: "history" })}>
          ← Verlauf
        </a>
        <p class="empty">{missing ? "Diesen Lauf gibt es nicht mehr." : "Lädt …"}</p>
      </section>
    );
  }
  const deleted = !projectsOf(state).some((p) => p.id === run.projectId);
  const artifacts = run.artifacts ?? [];
  const finished = run.status !== "running" && run.status !== "queued";
  const cancel = async () => {
    try {
      await api.post(`/queue/${seg(run.id)}/cancel`);
    } catch (error) {
      showToast(errorText(error));
    }
  };

  return (
    <section class="screen detail" aria-label="Lauf">
      <a class="back text" href={href({ screen: "history" })}>
        ← Verlauf
      </a>
      <div class="detail-head">
        <h2>
          {run.projectName || run.projectId} · {run.presetName || run.presetId}
        </h2>
        <StatusMark status={run.status} />
      </div>
      <p class="muted">
        {versionLabel(run)} · {formatDateTime(run.startedAt)} · {formatDuration(runDuration(run))}
        {run.gitBranch ? ` · ${run.gitBranch} @ ${run.gitCommit ?? "?"}` : ""}
        {run.gitDirty ? " · Working Tree war nicht sauber" : ""}
      </p>
      {!finished && (
        <div class="actions">
          <button type="button" class="outlined danger" onClick={cancel}>
            Abbrechen
          </button>
        </div>
      )}
      {deleted && (
        <Banner kind="info">
          Projekt gelöscht – Build-Aktionen sind deaktiviert. Artefakte und Log bleiben erhalten.
        </Banner>
      )}
      {run.warnings && run.warnings.length > 0 && (
        <Banner kind="warning">
          <strong>Hinweise zu diesem Build</strong>
          <ul>
            {run.warnings.map((warning, index) => (
              <li key={index}>{warning}</li>
            ))}
          </ul>
        </Banner>
      )}
      {run.commandLine && (
        <div class="block">
          <h3 class="sub-title">Ausgeführt</h3>
          <pre class="code-block">{run.commandLine}</pre>
        </div>
      )}
      <div class="detail-grid">
        <div class="block">
          <h3 class="sub-title">Artefakte</h3>
          {artifacts.length === 0 ? (
            <p class="muted">
              {run.status === "success" || !finished
                ? "Kein Artefakt erkannt."
                : "Kein Artefakt – der Build war nicht erfolgreich."}
            </p>
          ) : (
            <ul class="artifacts">
              {artifacts.map((artifact, index) => {
                const path = artifact.storedPath || artifact.sourcePath;
                const name = fileName(path);
                return (
                  <li key={index} class="artifact">
                    <div class="artifact-text">
                      <span class="artifact-name">{name}</span>
                      <span class="muted small">
                        {(artifact.type ?? "other").toUpperCase()} · {formatBytes(artifact.sizeBytes)}
                      </span>
                      <span class="muted small code path">{path}</span>
                      {artifact.sha256 && (
                        <span class="muted small code">sha256 {artifact.sha256.slice(0, 16)}…</span>
                      )}
                    </div>
                    <button
                      type="button"
                      class="outlined"
                      aria-label={`Herunterladen: ${name}`}
                      onClick={() => void download(artifact)}
                    >
                      Herunterladen
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </div>
        <div class="block">
          <h3 class="sub-title">Checkliste</h3>
          <Checklist key={`c-${run.id}`} run={run} />
          <Notes key={`n-${run.id}`} run={run} />
        </div>
      </div>
      {run.errorSummary && run.errorSummary.length > 0 && (
        <div class="block">
          <h3 class="sub-title">
            Fehler-Zusammenfassung ({countOf(run.errorSummary.length, "Zeile", "Zeilen")})
          </h3>
          <pre class="code-block err">{run.errorSummary.join("\n")}</pre>
        </div>
      )}
      <div class="block">
        <h3 class="sub-title">Log</h3>
        <LogView runId={run.id} title="Log des Laufs" />
      </div>
    </section>
  );
}
