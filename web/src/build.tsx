// The projects with their busy and missing-folder marks, and the build form
// of the chosen project: preset cards, version and build number, the start
// buttons and the log of the project's latest run.

import { useEffect, useMemo, useState } from "preact/hooks";
import { api, seg } from "./api";
import { LogView } from "./logview";
import { href } from "./route";
import { busyProjects, projectsOf, runsNewestFirst, store, useApp, type AppState } from "./store";
import type { Platform, Preset, Project, PubspecVersion, QueueEntry, Run } from "./types";
import { presetDetail, presetName, projectName, versionLabel } from "./types";
import { Banner, errorText, showToast, StatusMark } from "./ui";

// The desktop's proposal: without automatic counting the pubspec's number;
// with it one above the preset's last successful build (else above the
// pubspec's number), and above the store's last recorded upload in any case.
export function suggestBuildNumber(
  preset: Preset,
  pubspecBuild: number | null,
  lastSuccessful: number | null,
  uploaded: number | null,
): number | null {
  if (!preset.autoIncrementBuildNumber) return pubspecBuild;
  let next: number | null = null;
  if (lastSuccessful !== null) next = lastSuccessful + 1;
  else if (pubspecBuild !== null) next = pubspecBuild + 1;
  if (uploaded === null) return next;
  if (next !== null && next > uploaded) return next;
  return uploaded + 1;
}

// The build number of the preset's newest successful run, if it has one.
function lastSuccessfulBuildNumber(state: AppState, projectId: string, presetId: string): number | null {
  for (const run of runsNewestFirst(state)) {
    if (run.projectId !== projectId || run.presetId !== presetId || run.status !== "success") continue;
    return typeof run.buildNumber === "number" ? run.buildNumber : null;
  }
  return null;
}

const kStoreOf: Partial<Record<Platform, string>> = {
  android: "googlePlay",
  ios: "appStore",
  macos: "macos",
};

interface UploadRecord {
  projectId?: string;
  store?: string;
  buildNumber?: number | null;
}

// The highest build number uploaded to the preset's store, from the
// recorded uploads.
async function uploadedBuildNumber(projectId: string, preset: Preset): Promise<number | null> {
  const store = kStoreOf[preset.platform ?? "other"];
  if (!store) return null;
  try {
    const records = await api.get<UploadRecord[]>("/uploads");
    let best: number | null = null;
    for (const record of Array.isArray(records) ? records : []) {
      if (record.projectId !== projectId || record.store !== store) continue;
      if (typeof record.buildNumber === "number" && (best === null || record.buildNumber > best)) {
        best = record.buildNumber;
      }
    }
    return best;
  } catch {
    return null;
  }
}

function ProjectList(props: { projects: Project[]; selected?: string; state: AppState }) {
  const busy = busyProjects(props.state);
  if (props.projects.length === 0) {
    return <p class="empty">Noch kein Projekt angelegt.</p>;
  }
  return (
    <ul class="project-list" aria-label="Projekte">
      {props.projects.map((project) => {
        const missing = props.state.missingFolders.has(project.id);
        const presets = project.presets?.length ?? 0;
        let detail = `${presets} Preset${presets === 1 ? "" : "s"}`;
        if (project.gitBranch) detail += ` · ${project.gitBranch}`;
        if (missing) detail += " · Ordner fehlt";
        const selected = project.id === props.selected;
        return (
          <li key={project.id}>
            <a
              href={href({ screen: "projects", projectId: project.id })}
              class={selected ? "project on" : "project"}
              aria-current={selected ? "true" : undefined}
            >
              <span class="project-name">
                {projectName(project)}
                {busy.has(project.id) && (
                  <span class="busy" title="Build läuft">
                    Läuft
                  </span>
                )}
              </span>
              <span class={missing ? "project-detail missing" : "project-detail"}>{detail}</span>
            </a>
          </li>
        );
      })}
    </ul>
  );
}

function activeEntryOf(queue: QueueEntry[], projectId: string): QueueEntry | undefined {
  return (
    queue.find((e) => e.run?.projectId === projectId && e.run.status === "running") ??
    queue.find((e) => e.run?.projectId === projectId && e.run.status === "queued")
  );
}

function BuildForm(props: { project: Project; state: AppState }) {
  const { project, state } = props;
  const presets = project.presets ?? [];
  const [presetId, setPresetId] = useState<string | undefined>(presets[0]?.id);
  const [version, setVersion] = useState("");
  const [buildNumber, setBuildNumber] = useState("");
  const [shownRun, setShownRun] = useState<string | undefined>(undefined);
  const [sending, setSending] = useState(false);
  const [uploaded, setUploaded] = useState<number | null>(null);
  const missing = state.missingFolders.has(project.id);
  const busy = busyProjects(state).has(project.id);
  const preset = presets.find((p) => p.id === presetId) ?? presets[0];

  useEffect(() => {
    setPresetId(project.presets?.[0]?.id);
    setShownRun(undefined);
  }, [project.id]);

  // Version and number come from pubspec.yaml each time the preset changes;
  // a failed read keeps what the version field holds.
  useEffect(() => {
    if (!preset) return;
    let current = true;
    const pubspecRead = api
      .post<PubspecVersion>("/fs/pubspec-version", { path: project.path })
      .then((pubspec) => pubspec ?? {}, () => null);
    void Promise.all([pubspecRead, uploadedBuildNumber(project.id, preset)]).then(([pubspec, uploaded]) => {
      if (!current) return;
      setUploaded(uploaded);
      if (pubspec) setVersion(pubspec.name ?? "");
      const suggestion = suggestBuildNumber(
        preset,
        typeof pubspec?.buildNumber === "number" ? pubspec.buildNumber : null,
        lastSuccessfulBuildNumber(store.state, project.id, preset.id),
        uploaded,
      );
      setBuildNumber(suggestion === null ? "" : String(suggestion));
    });
    return () => {
      current = false;
    };
  }, [project.id, project.path, preset?.id]);

  // The log shows the run started here, else the project's running or latest run.
  const active = activeEntryOf(state.queue, project.id);
  const latest = useMemo(
    () => runsNewestFirst(state).find((run) => run.projectId === project.id),
    [state.runs, project.id],
  );
  const logRunId = shownRun ?? active?.run.id ?? latest?.id;
  const logRun: Run | undefined =
    (logRunId && (state.queue.find((e) => e.run.id === logRunId)?.run ?? state.runs.get(logRunId))) ||
    undefined;

  const start = async (clean: boolean, announceQueued: boolean) => {
    if (!preset) return;
    const number = buildNumber.trim();
    if (number && !/^\d+$/.test(number)) {
      showToast("Die Build-Nummer muss eine ganze Zahl sein.");
      return;
    }
    setSending(true);
    const wasBusy = busy;
    try {
      const body: Record<string, unknown> = { projectId: project.id, presetId: preset.id, clean };
      if (version.trim()) body.buildName = version.trim();
      if (number) body.buildNumber = Number(number);
      const answer = await api.post<{ run?: Run | null; skipped?: string | null }>("/builds/preset", body);
      if (answer?.skipped) {
        showToast(answer.skipped);
      } else if (answer?.run) {
        setShownRun(answer.run.id);
        const name = presetName(preset);
        if (wasBusy) {
          showToast(`„${name}" eingereiht – läuft, sobald der aktuelle Build dieses Projekts fertig ist.`);
        } else if (announceQueued) {
          showToast(`„${name}" zur Warteschlange hinzugefügt.`);
        }
      }
    } catch (error) {
      showToast(errorText(error));
    } finally {
      setSending(false);
    }
  };

  const cancel = async () => {
    if (!active) return;
    try {
      await api.post(`/queue/${seg(active.run.id)}/cancel`);
    } catch (error) {
      showToast(errorText(error));
    }
  };

  const disabled = missing || sending || !preset;
  // The store takes a build number only once: the desktop asks before such a
  // build; here the form says so and offers the next free number.
  const entered = /^\d+$/.test(buildNumber.trim()) ? Number(buildNumber.trim()) : null;
  const conflict = entered !== null && uploaded !== null && entered <= uploaded;

  return (
    <section class="build" aria-label={`Build ${projectName(project)}`}>
      <div class="build-head">
        <h2>{projectName(project)}</h2>
        <p class="path">{project.path}</p>
      </div>
      {missing && (
        <Banner kind="error">
          Der Projektordner existiert nicht mehr. Build ist nicht möglich – bitte den Pfad im
          Projekt-Editor korrigieren.
        </Banner>
      )}
      {presets.length === 0 ? (
        <div class="card">
          <p>Für dieses Projekt ist noch kein Preset angelegt.</p>
          <p class="muted">Presets legt man im Anvilo-Fenster auf dem Mac an.</p>
        </div>
      ) : (
        <div class="presets" role="radiogroup" aria-label="Preset">
          {presets.map((item) => {
            const on = item.id === preset?.id;
            return (
              <button
                type="button"
                key={item.id}
                role="radio"
                aria-checked={on}
                class={on ? "preset on" : "preset"}
                onClick={() => setPresetId(item.id)}
              >
                <span class="preset-name">{presetName(item)}</span>
                <span class="preset-detail">{presetDetail(item)}</span>
              </button>
            );
          })}
        </div>
      )}
      {presets.length > 0 && (
        <div class="version-row">
          <label class="field">
            <span>Version (--build-name)</span>
            <input
              class="code"
              value={version}
              onInput={(e) => setVersion((e.target as HTMLInputElement).value)}
            />
          </label>
          <label class="field">
            <span>Build-Nr (--build-number)</span>
            <input
              class="code"
              inputMode="numeric"
              value={buildNumber}
              onInput={(e) => setBuildNumber((e.target as HTMLInputElement).value)}
            />
          </label>
        </div>
      )}
      {presets.length > 0 && conflict && (
        <Banner kind="warning">
          <strong>{version.trim() ? `${version.trim()}+${entered}` : `–+${entered}`} ist schon hochgeladen</strong>
          <p class="banner-text">
            Der Store nimmt dieselbe Build-Nummer kein zweites Mal an (zuletzt hochgeladen: {uploaded}).
          </p>
          <button type="button" class="outlined" onClick={() => setBuildNumber(String((uploaded ?? 0) + 1))}>
            Build-Nr {(uploaded ?? 0) + 1} übernehmen
          </button>
        </Banner>
      )}
      {presets.length > 0 && (
        <div class="actions">
          <button type="button" class="filled" disabled={disabled} onClick={() => start(false, false)}>
            {busy ? "Zur Warteschlange" : "Build starten"}
          </button>
          <button type="button" class="outlined" disabled={disabled} onClick={() => start(true, false)}>
            Clean Build
          </button>
          {!busy && (
            <button type="button" class="outlined" disabled={disabled} onClick={() => start(false, true)}>
              Zur Warteschlange
            </button>
          )}
          {busy && (
            <button type="button" class="outlined danger" onClick={cancel}>
              Abbrechen
            </button>
          )}
        </div>
      )}
      {logRunId && (
        <div class="run-log">
          <div class="run-log-head">
            {logRun && <StatusMark status={logRun.status} />}
            <span class="run-log-title">
              {logRun ? `${logRun.presetName ?? logRun.presetId ?? ""} · ${versionLabel(logRun)}` : ""}
            </span>
            <a class="text" href={href({ screen: "history", runId: logRunId })}>
              Details
            </a>
          </div>
          <LogView runId={logRunId} title="Live-Log" />
        </div>
      )}
    </section>
  );
}

export function BuildScreen(props: { projectId?: string }) {
  const state = useApp();
  const projects = projectsOf(state);
  const project = projects.find((p) => p.id === props.projectId);
  return (
    <div class={project ? "projects has-project" : "projects"}>
      <aside class="sidebar">
        <h2 class="section-title">Projekte</h2>
        {state.config === null ? (
          <p class="muted">Lädt …</p>
        ) : (
          <ProjectList projects={projects} selected={project?.id} state={state} />
        )}
      </aside>
      <div class="main-pane">
        {project ? (
          <>
            <a class="back text" href={href({ screen: "projects" })}>
              ← Alle Projekte
            </a>
            <BuildForm key={project.id} project={project} state={state} />
          </>
        ) : (
          <p class="empty wide-only">Links ein Projekt auswählen.</p>
        )}
      </div>
    </div>
  );
}
