// Builds the page into one folder: index.html, app.js, app.css and the
// font.
//   node scripts/build.mjs [--out DIR] [--modules NODE_MODULES]
// DIR defaults to web/dist; NODE_MODULES is where `npm ci` put the packages
// (default web/node_modules), so that a build folder can hold them. Prints
// the first load's size with gzip.
import { copyFile, mkdir, readdir, readFile, stat } from "node:fs/promises";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { gzipSync } from "node:zlib";

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, "..");
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return resolve(at >= 0 && at + 1 < args.length ? args[at + 1] : fallback);
};
const out = option("--out", join(web, "dist"));
const modules = option("--modules", join(web, "node_modules"));
const require = createRequire(join(modules, "..", "package.json"));
const { build } = await import(pathToFileURL(require.resolve("esbuild")).href);
const fonts = resolve(web, "..", "assets", "fonts");

await mkdir(join(out, "fonts"), { recursive: true });
await build({
  entryPoints: { app: join(web, "src", "main.tsx") },
  outdir: out,
  bundle: true,
  minify: true,
  format: "iife",
  target: ["es2020", "chrome100", "firefox100", "safari15"],
  jsx: "automatic",
  jsxImportSource: "preact",
  external: ["*.ttf"],
  nodePaths: [modules],
  legalComments: "none",
  logLevel: "warning",
});
await copyFile(join(web, "index.html"), join(out, "index.html"));
await copyFile(join(fonts, "Overpass-Regular.ttf"), join(out, "fonts", "Overpass-Regular.ttf"));

let total = 0;
for (const name of ["index.html", "app.js", "app.css", "fonts/Overpass-Regular.ttf"]) {
  total += gzipSync(await readFile(join(out, name)), { level: 6 }).length;
}
const files = await readdir(out);
const js = (await stat(join(out, "app.js"))).size;
console.log(`Web-Oberfläche: ${files.length} Einträge in ${out}, app.js ${js} B, erste Ladung gzip ${total} B`);
