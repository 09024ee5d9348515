// Successful builds whose checklist is still open, over all projects.

import { useState } from "preact/hooks";
import { api, seg } from "./api";
import { Checklist } from "./history";
import { href } from "./route";
import { runsNewestFirst, store, useApp } from "./store";
import type { Run } from "./types";
import { versionLabel } from "./types";
import { countOf, errorText, formatDateTime, runTitle, showToast } from "./ui";

function isPending(run: Run): boolean {
  if (run.status !== "success" || (run.kind && run.kind !== "build")) return false;
  const items = run.checklist ?? [];
  return items.length > 0 && items.some((item) => !item.done);
}

function openCount(run: Run): number {
  return (run.checklist ?? []).filter((item) => !item.done).length;
}

async function tickAll(run: Run): Promise<void> {
  // A toggle flips every item of its key, so each open key goes out once.
  const keys = [...new Set((run.checklist ?? []).filter((item) => !item.done).map((item) => item.key))];
  try {
    for (const key of keys) await api.post(`/runs/${seg(run.id)}/checklist/${seg(key)}/toggle`);
  } catch (error) {
    showToast(errorText(error));
  }
  store.refreshRun(run.id);
}

function PendingCard(props: { run: Run }) {
  const { run } = props;
  const next = (run.checklist ?? []).find((item) => !item.done);
  let detail = `${versionLabel(run)} · ${formatDateTime(run.startedAt)}`;
  if (run.gitBranch) detail += ` · ${run.gitBranch} @ ${run.gitCommit ?? "?"}`;
  return (
    <li class="card pending-card">
      <div class="pending-head">
        <a class="queue-title" href={href({ screen: "history", runId: run.id })}>
          {runTitle(run)}
        </a>
        <span class="muted small">{detail}</span>
        {next && <span class="next">Als Nächstes: {next.label}</span>}
      </div>
      <Checklist run={run} compact />
      {run.notes && <p class="muted small">Notiz: {run.notes}</p>}
      <div class="actions">
        <button type="button" class="outlined" onClick={() => void tickAll(run)}>
          Alles abhaken
        </button>
      </div>
    </li>
  );
}

export function PendingScreen() {
  const state = useApp();
  const [byProject, setByProject] = useState(false);
  const runs = runsNewestFirst(state).filter(isPending);

  if (runs.length === 0) {
    return (
      <section class="screen" aria-label="Offen">
        <h2 class="section-title">Offen</h2>
        <div class="empty-block">
          <p class="empty-title">Nichts offen.</p>
          <p class="muted">Alle erfolgreichen Builds sind vollständig abgehakt – über alle Projekte hinweg.</p>
          <a class="outlined button" href={href({ screen: "history" })}>
            Zum Verlauf
          </a>
        </div>
      </section>
    );
  }

  const open = runs.reduce((sum, run) => sum + openCount(run), 0);
  const projects = new Set(runs.map((run) => run.projectId));
  const ordered = byProject
    ? [...runs].sort((a, b) =>
        (a.projectName || a.projectId).localeCompare(b.projectName || b.projectId, "de"),
      )
    : runs;

  return (
    <section class="screen" aria-label="Offen">
      <div class="screen-head">
        <h2 class="section-title">Offen</h2>
        <span class="muted">
          {countOf(runs.length, "Build", "Builds")} · {open} offene Schritte ·{" "}
          aus {countOf(projects.size, "Projekt", "Projekten")}
        </span>
      </div>
      <div class="filters" role="radiogroup" aria-label="Reihenfolge">
        <button
          type="button"
          role="radio"
          aria-checked={!byProject}
          class={!byProject ? "chip on" : "chip"}
          onClick={() => setByProject(false)}
        >
          Neueste zuerst
        </button>
        <button
          type="button"
          role="radio"
          aria-checked={byProject}
          class={byProject ? "chip on" : "chip"}
          onClick={() => setByProject(true)}
        >
          Nach Projekt
        </button>
      </div>
      <ul class="cards">
        {ordered.map((run) => (
          <PendingCard key={run.id} run={run} />
        ))}
      </ul>
    </section>
  );
}
