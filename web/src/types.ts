// The shapes of the backend's answers that the page reads; every field the
// backend may leave out is optional.

export type RunStatus = "queued" | "running" | "success" | "failed" | "cancelled";
export type Platform = "android" | "ios" | "web" | "macos" | "other";

export interface Preset {
  id: string;
  name?: string;
  platform?: Platform;
  commandMode?: "flutter" | "custom";
  outputType?: string;
  buildMode?: string;
  flavor?: string | null;
  autoIncrementBuildNumber?: boolean;
}

export interface Project {
  id: string;
  name?: string;
  path: string;
  gitBranch?: string | null;
  presets?: Preset[];
}

export interface AppConfig {
  projects?: Project[];
  artifactRoot?: string;
}

export interface ConfigState {
  config?: AppConfig;
  loadErrorMessage?: string | null;
}

export interface Artifact {
  type?: string;
  sourcePath: string;
  storedPath?: string | null;
  sizeBytes?: number | null;
  sha256?: string | null;
}

export interface ChecklistItem {
  key: string;
  label: string;
  done?: boolean | null;
}

export interface Run {
  id: string;
  projectId: string;
  presetId?: string;
  projectName?: string | null;
  presetName?: string | null;
  platform?: Platform;
  startedAt: string;
  finishedAt?: string | null;
  status: RunStatus;
  exitCode?: number | null;
  commandLine?: string;
  versionName?: string | null;
  buildNumber?: number | null;
  gitBranch?: string | null;
  gitCommit?: string | null;
  gitDirty?: boolean | null;
  kind?: "build" | "clean" | "upload" | "fix" | null;
  artifacts?: Artifact[];
  checklist?: ChecklistItem[];
  notes?: string | null;
  warnings?: string[];
  errorSummary?: string[];
}

export interface QueueEntry {
  run: Run;
  projectPath?: string;
  kind?: string;
  label?: string;
  preSteps?: string[];
}

export interface LogLineWire {
  t?: string;
  s?: "out" | "err" | "av";
  x?: string;
}

export interface LogBatch {
  runId: string;
  start?: number;
  lines?: LogLineWire[];
}

export interface LogAnswer {
  lines?: LogLineWire[];
  dropped?: number;
  total?: number;
}

export interface PubspecVersion {
  name?: string | null;
  buildNumber?: number | null;
}

export const statusLabels: Record<RunStatus, string> = {
  queued: "Wartet",
  running: "Läuft",
  success: "Erfolgreich",
  failed: "Fehlgeschlagen",
  cancelled: "Abgebrochen",
};

export const platformLabels: Record<Platform, string> = {
  android: "Android",
  ios: "iOS",
  web: "Web",
  macos: "macOS",
  other: "Sonstige",
};

const outputLabels: Record<string, string> = {
  appbundle: "App Bundle (.aab)",
  apk: "APK (.apk)",
  ipa: "IPA (.ipa)",
  web: "Web",
  macos: "macOS (.app)",
  custom: "Eigenes Ergebnis",
};

const modeLabels: Record<string, string> = {
  release: "Release",
  profile: "Profile",
  debug: "Debug",
};

// "App Bundle (.aab) · Release · flavor", as the desktop's preset cards.
export function presetDetail(preset: Preset): string {
  const parts = [outputLabels[preset.outputType ?? "custom"] ?? "Eigenes Ergebnis"];
  parts.push(modeLabels[preset.buildMode ?? "release"] ?? "Release");
  if (preset.flavor) parts.push(preset.flavor);
  return parts.join(" · ");
}

export function projectName(project: Project): string {
  return project.name?.trim() || project.id || "Projekt";
}

export function presetName(preset: Preset): string {
  return preset.name?.trim() || preset.id || "Preset";
}

// "1.4.0+17", "–+17", "1.4.0" or "–".
export function versionLabel(run: Run): string {
  const name = run.versionName ?? null;
  const number = run.buildNumber ?? null;
  if (name && number !== null) return `${name}+${number}`;
  if (number !== null) return `–+${number}`;
  return name || "–";
}
