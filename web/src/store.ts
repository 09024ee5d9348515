// The page's mirror of the backend: configuration, queue and runs, loaded
// after the login and kept current by the event socket. A reconnect's "*"
// reloads all of it.

import { useEffect, useState } from "preact/hooks";
import { api } from "./api";
import type { ConfigState, Project, QueueEntry, Run } from "./types";
import { logs } from "./log";

export interface AppState {
  config: ConfigState | null;
  queue: QueueEntry[];
  runs: Map<string, Run>;
  // Projects whose folder the backend reports missing.
  missingFolders: Set<string>;
  loadError: string | null;
  connected: boolean;
}

type Listener = () => void;

class Store {
  state: AppState = {
    config: null,
    queue: [],
    runs: new Map(),
    missingFolders: new Set(),
    loadError: null,
    connected: false,
  };
  private listeners = new Set<Listener>();
  private unsubscribe: (() => void) | null = null;
  private checkedPaths = new Map<string, boolean>();

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<AppState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  start(): void {
    if (this.unsubscribe) return;
    const stopEvents = api.events((event) => {
      switch (event.topic) {
        case "config":
          this.setConfig(event.data as ConfigState);
          break;
        case "queue":
          this.set({ queue: Array.isArray(event.data) ? (event.data as QueueEntry[]) : [] });
          break;
        case "run": {
          const run = event.data as Run;
          if (!run || typeof run.id !== "string") break;
          const runs = new Map(this.state.runs);
          runs.set(run.id, run);
          this.set({ runs });
          break;
        }
        case "run.removed": {
          const id = (event.data as { id?: unknown })?.id;
          if (typeof id !== "string") break;
          const runs = new Map(this.state.runs);
          runs.delete(id);
          this.set({ runs });
          break;
        }
        case "log":
          logs.receive(event.data);
          break;
        case "invalidate":
          if ((event.data as { key?: unknown })?.key === "*") {
            void this.reload();
            logs.reloadOpen();
          }
          break;
      }
    });
    const stopConnection = api.onConnection((connected) => this.set({ connected }));
    this.unsubscribe = () => {
      stopEvents();
      stopConnection();
    };
    void this.reload();
  }

  stop(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.checkedPaths.clear();
    this.state = {
      config: null,
      queue: [],
      runs: new Map(),
      missingFolders: new Set(),
      loadError: null,
      connected: false,
    };
    logs.clear();
  }

  async reload(): Promise<void> {
    try {
      const [config, queue, runs] = await Promise.all([
        api.get<ConfigState>("/config"),
        api.get<QueueEntry[]>("/queue"),
        api.get<Run[]>("/runs"),
      ]);
      const map = new Map<string, Run>();
      if (Array.isArray(runs)) for (const run of runs) if (run?.id) map.set(run.id, run);
      this.checkedPaths.clear();
      this.set({ queue: Array.isArray(queue) ? queue : [], runs: map, loadError: null });
      this.setConfig(config);
    } catch (error) {
      if (!api.loggedIn) return;
      this.set({ loadError: error instanceof Error ? error.message : String(error) });
    }
  }

  refreshRun(id: string): void {
    api.get<Run>(`/runs/${encodeURIComponent(id)}`).then(
      (run) => {
        const runs = new Map(this.state.runs);
        runs.set(run.id, run);
        this.set({ runs });
      },
      () => {},
    );
  }

  private setConfig(config: ConfigState | null): void {
    this.set({ config });
    void this.checkFolders(config?.config?.projects ?? []);
  }

  // Asks once per path whether the project folder still exists; a failed
  // question counts the folder as present, as the desktop does.
  private async checkFolders(projects: Project[]): Promise<void> {
    const unchecked = projects.filter((p) => p.path && !this.checkedPaths.has(p.path));
    if (unchecked.length === 0) return;
    await Promise.all(
      unchecked.map(async (project) => {
        try {
          const answer = await api.post<{ directory?: boolean }>("/fs/exists", { path: project.path });
          this.checkedPaths.set(project.path, answer?.directory === true);
        } catch {
          this.checkedPaths.set(project.path, true);
        }
      }),
    );
    const missing = new Set<string>();
    for (const project of this.state.config?.config?.projects ?? []) {
      if (this.checkedPaths.get(project.path) === false) missing.add(project.id);
    }
    this.set({ missingFolders: missing });
  }
}

export const store = new Store();

export function useApp(): AppState {
  const [state, setState] = useState(store.state);
  useEffect(() => {
    setState(store.state);
    return store.subscribe(() => setState(store.state));
  }, []);
  return state;
}

export function projectsOf(state: AppState): Project[] {
  return state.config?.config?.projects ?? [];
}

export function busyProjects(state: AppState): Set<string> {
  const busy = new Set<string>();
  for (const entry of state.queue) {
    const status = entry.run?.status;
    if (status === "running" || status === "queued") busy.add(entry.run.projectId);
  }
  return busy;
}

// Newest first, as the desktop's history; sorted once per change of the
// runs, not per screen that asks.
const sortedRuns = new WeakMap<Map<string, Run>, Run[]>();
export function runsNewestFirst(state: AppState): Run[] {
  let sorted = sortedRuns.get(state.runs);
  if (!sorted) {
    sorted = [...state.runs.values()].sort((a, b) =>
      a.startedAt < b.startedAt ? 1 : a.startedAt > b.startedAt ? -1 : 0,
    );
    sortedRuns.set(state.runs, sorted);
  }
  return sorted;
}
