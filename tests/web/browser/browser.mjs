// The system's Chromium, headless, trusting the remote server's self-signed
// certificate by its key alone (nothing else is accepted), for the browser
// tests and the live-log benchmark.

import { chromium } from "playwright-core";
import { getuid } from "node:process";

export async function launch(config) {
  const args = [`--ignore-certificate-errors-spki-list=${config.spki}`];
  // Chromium's sandbox needs user namespaces that root in a container lacks.
  if (getuid && getuid() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: config.chromium, headless: true, args });
}

// Runs the named steps in order and prints one JSON line per step; a failed
// step does not stop the later ones unless they need it.
export function reporter(onFailure = async () => {}) {
  const failed = new Set();
  return {
    failed,
    async step(name, work, needs = []) {
      const missing = needs.filter((n) => failed.has(n));
      if (missing.length) {
        failed.add(name);
        console.log(JSON.stringify({ step: name, ok: false, error: `übersprungen, weil ${missing.join(", ")} scheiterte` }));
        return;
      }
      try {
        const detail = await work();
        console.log(JSON.stringify({ step: name, ok: true, detail: detail ?? null }));
      } catch (error) {
        failed.add(name);
        await onFailure(name).catch(() => {});
        console.log(JSON.stringify({ step: name, ok: false, error: String(error?.stack ?? error) }));
      }
    },
  };
}
