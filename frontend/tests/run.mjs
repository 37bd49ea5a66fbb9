// Bundles every tests/**/*.test.ts(x) with esbuild, then runs them with node's test runner.
import { build } from "esbuild";
import { spawnSync } from "node:child_process";
import { readdirSync, rmSync, statSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const outdir = join(here, ".out");

/**
 * @param {string} dir
 * @returns {string[]}
 */
function findTests(dir) {
  /** @type {string[]} */
  const found = [];
  for (const name of readdirSync(dir)) {
    if (name === ".out" || name === "node_modules") continue;
    const full = join(dir, name);
    if (statSync(full).isDirectory()) found.push(...findTests(full));
    else if (/\.test\.tsx?$/.test(name)) found.push(full);
  }
  return found;
}

const only = process.argv.slice(2);
const entries = findTests(here).filter((file) => only.length === 0 || only.some((part) => file.includes(part)));
rmSync(outdir, { recursive: true, force: true });
const entryPoints = Object.fromEntries(
  entries.map((file) => [relative(here, file).replace(/\.tsx?$/, ""), file]),
);
await build({
  entryPoints,
  bundle: true,
  platform: "node",
  format: "esm",
  target: "node20",
  outdir,
  outExtension: { ".js": ".mjs" },
  jsx: "automatic",
  jsxImportSource: "preact",
  sourcemap: "inline",
  define: { __SENTRY_DEBUG__: "false", __SENTRY_TRACING__: "false" },
  banner: { js: "import { createRequire as __cr } from 'node:module'; const require = __cr(import.meta.url);" },
  logLevel: "warning",
});
const files = Object.keys(entryPoints).map((name) => join(outdir, `${name}.mjs`));
const result = spawnSync(process.execPath, ["--test", "--test-concurrency=1", ...files], { stdio: "inherit" });
process.exit(result.status ?? 1);
