// Type-checks the page's sources with the TypeScript of an `npm ci` that may
// lie outside web/ (a build folder): a temporary tsconfig extends web's own
// and maps the packages to that folder.
//   node scripts/check.mjs [--modules NODE_MODULES]
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, "..");
const args = process.argv.slice(2);
const at = args.indexOf("--modules");
const modules = resolve(at >= 0 && at + 1 < args.length ? args[at + 1] : join(web, "node_modules"));

const folder = mkdtempSync(join(tmpdir(), "anvilo-web-check-"));
const config = join(folder, "tsconfig.json");
writeFileSync(
  config,
  JSON.stringify({
    extends: join(web, "tsconfig.json"),
    compilerOptions: {
      paths: { preact: [join(modules, "preact")], "preact/*": [join(modules, "preact", "*")] },
      typeRoots: [],
    },
    include: [join(web, "src")],
  }),
);
try {
  const run = spawnSync(process.execPath, [join(modules, "typescript", "bin", "tsc"), "-p", config], {
    stdio: "inherit",
  });
  process.exitCode = run.status ?? 1;
} finally {
  rmSync(folder, { recursive: true, force: true });
}
