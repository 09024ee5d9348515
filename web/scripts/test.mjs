// Runs the page's rules without a browser: bundles test/*.test.ts with
// esbuild into a temporary folder and runs them under `node --test`.
//   node scripts/test.mjs [--modules NODE_MODULES]
import { spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, "..");
const args = process.argv.slice(2);
const at = args.indexOf("--modules");
const modules = resolve(at >= 0 && at + 1 < args.length ? args[at + 1] : join(web, "node_modules"));
const require = createRequire(join(modules, "..", "package.json"));
const { build } = await import(pathToFileURL(require.resolve("esbuild")).href);

const out = mkdtempSync(join(tmpdir(), "anvilo-web-test-"));
const tests = readdirSync(join(web, "test")).filter((name) => name.endsWith(".test.ts"));
try {
  await build({
    entryPoints: tests.map((name) => join(web, "test", name)),
    outdir: out,
    bundle: true,
    platform: "node",
    format: "esm",
    outExtension: { ".js": ".mjs" },
    jsx: "automatic",
    jsxImportSource: "preact",
    external: ["*.ttf", "*.css"],
    loader: { ".css": "empty" },
    nodePaths: [modules],
    logLevel: "warning",
  });
  const files = readdirSync(out).filter((name) => name.endsWith(".mjs")).map((name) => join(out, name));
  const run = spawnSync(process.execPath, ["--test", ...files], { stdio: "inherit" });
  process.exitCode = run.status ?? 1;
} finally {
  rmSync(out, { recursive: true, force: true });
}
