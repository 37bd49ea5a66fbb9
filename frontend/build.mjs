// Builds the page: node build.mjs <outdir>
// Writes <outdir>/index.html, <outdir>/assets/index-<hash>.{js,css} and copies public/*.
import { build } from "esbuild";
import { cpSync, existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve, basename } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const outArg = process.argv[2];
if (!outArg) {
  console.error("usage: node build.mjs <outdir>");
  process.exit(2);
}
const outdir = resolve(outArg);
const assets = join(outdir, "assets");
rmSync(assets, { recursive: true, force: true });
mkdirSync(assets, { recursive: true });

const result = await build({
  entryPoints: { index: join(here, "src/main.tsx") },
  bundle: true,
  format: "esm",
  minify: true,
  splitting: false,
  target: ["es2021", "safari15"],
  jsx: "automatic",
  jsxImportSource: "preact",
  outdir: assets,
  entryNames: "[name]-[hash]",
  assetNames: "[name]-[hash]",
  metafile: true,
  legalComments: "none",
  // The error-reporting client's debug logging and tracing code are left out of the bundle, and
  // libraries test NODE_ENV for their debugging aids (the page has no `process`).
  define: {
    __SENTRY_DEBUG__: "false",
    __SENTRY_TRACING__: "false",
    "process.env.NODE_ENV": '"production"',
  },
  logLevel: "warning",
});

const outputs = Object.keys(result.metafile.outputs).map((file) => basename(file));
const script = outputs.find((file) => file.endsWith(".js"));
const style = outputs.find((file) => file.endsWith(".css"));
if (!script || !style) {
  console.error("build produced no script or no style sheet");
  process.exit(1);
}

const html = `<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <link rel="icon" type="image/png" href="/mirovan-icon-light.png" />
    <link rel="apple-touch-icon" href="/mirovan-icon-light.png" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <title>Mirovan</title>
    <script type="module" crossorigin src="/assets/${script}"></script>
    <link rel="stylesheet" crossorigin href="/assets/${style}">
  </head>
  <body>
    <div id="root"></div>
  </body>
</html>
`;
writeFileSync(join(outdir, "index.html"), html);

const publicDir = join(here, "public");
if (existsSync(publicDir)) {
  for (const entry of readdirSync(publicDir)) {
    if (entry.startsWith(".")) continue;
    cpSync(join(publicDir, entry), join(outdir, entry), { recursive: true });
  }
}
