// Builds the front end into one folder whose files are exactly the embedded asset table.
// Usage: node build.mjs [output folder] [--provider-origin=URL]   (default: ./dist and the
// product's origin). Offline: reads only this folder and node_modules.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { applicationMark, notFoundAnimation, splashIllustration } from "./tools/artwork.mjs";
import { maskStrings } from "./tools/mask.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const flags = process.argv.slice(2).filter((a) => a.startsWith("--"));
const positional = process.argv.slice(2).filter((a) => !a.startsWith("--"));
const out = path.resolve(positional[0] ?? path.join(here, "dist"));
const flag = (name, fallback) => flags.find((f) => f.startsWith(`--${name}=`))?.slice(name.length + 3) ?? fallback;
const providerOrigin = flag("provider-origin", "https://app.corvanta.ai");
if (!/^https?:\/\/[^/?#]+$/.test(providerOrigin)) {
  console.error(`build.mjs: --provider-origin must be a scheme and host, got ${providerOrigin}`);
  process.exit(1);
}
const src = (...p) => path.join(here, "src", ...p);
const pkg = (...p) => path.join(here, "node_modules", ...p);

if (!fs.existsSync(pkg("onnxruntime-web", "package.json"))) {
  console.error("build.mjs: node_modules is missing; run scripts/setup.sh (npm ci in ui/) first");
  process.exit(1);
}

const { build } = await import("esbuild");

// Each module is bundled alone (no shared chunks, no source maps), then its texts are masked.
async function bundle(entry) {
  const result = await build({
    entryPoints: [entry],
    bundle: true,
    write: false,
    format: "esm",
    target: "es2022",
    minify: true,
    legalComments: "none",
    jsx: "automatic",
    jsxImportSource: "preact",
    define: { PROVIDER_ORIGIN: JSON.stringify(providerOrigin) },
    logLevel: "error",
  });
  if (result.outputFiles.length !== 1) throw new Error(`build.mjs: ${entry} gave ${result.outputFiles.length} files`);
  return Buffer.from(maskStrings(result.outputFiles[0].text), "utf8");
}

const read = (file) => fs.readFileSync(file);
const concat = (...files) => Buffer.concat(files.map(read));
const ort = (name) => read(pkg("onnxruntime-web", "dist", name));

// The build suffixes under /assets/ are fixed so the entry page and the table name the same keys.
const files = {
  "index.html": read(src("index.html")),
  "assets/index-BMxpfiqL.js": await bundle(src("app", "main.tsx")),
  "assets/index-Co4CU4vQ.css": concat(src("assets", "index.css"), src("assets", "conference.css"), src("assets", "auth-kit.css"), src("assets", "views.css")),
  "assets/MeetingDocumentService-B3P701aR.js": await bundle(src("modules", "MeetingDocumentService.ts")),
  "assets/cacheTest-DeY4Fexq.js": await bundle(src("modules", "cacheTest.ts")),
  "assets/icon-128-BIGhQYWU.png": applicationMark(),
  "assets/bg-splash-CiHuGdRg.png": splashIllustration(),
  "assets/ort-wasm-simd-threaded.jsep-CyqnNavA.wasm": ort("ort-wasm-simd-threaded.jsep.wasm"),
  "onnx/ort-wasm-simd-threaded.wasm": ort("ort-wasm-simd-threaded.wasm"),
  "onnx/ort-wasm-simd-threaded.mjs": ort("ort-wasm-simd-threaded.mjs"),
  "onnx/ort.wasm.min.mjs": ort("ort.wasm.min.mjs"),
  "fonts/fonts.css": read(src("fonts.css")),
  "fonts/poppins-400.woff2": read(pkg("@fontsource", "poppins", "files", "poppins-latin-400-normal.woff2")),
  "fonts/poppins-600.woff2": read(pkg("@fontsource", "poppins", "files", "poppins-latin-600-normal.woff2")),
  "fonts/poppins-700.woff2": read(pkg("@fontsource", "poppins", "files", "poppins-latin-700-normal.woff2")),
  "fonts/mulish-variable.woff2": read(pkg("@fontsource-variable", "mulish", "files", "mulish-latin-wght-normal.woff2")),
  "fonts/lato-400.woff2": read(pkg("@fontsource", "lato", "files", "lato-latin-400-normal.woff2")),
  "fonts/lato-700.woff2": read(pkg("@fontsource", "lato", "files", "lato-latin-700-normal.woff2")),
  "images/404.gif": notFoundAnimation(),
  "logo.svg": read(src("public", "logo.svg")),
  "logo-ulvo.svg": read(src("public", "logo-ulvo.svg")),
  "framework.svg": read(src("public", "framework.svg")),
  "bundler.svg": read(src("public", "bundler.svg")),
};

// Written beside the target and swapped in, so a failed build never leaves half a folder.
const staging = `${out}.tmp-${process.pid}`;
fs.rmSync(staging, { recursive: true, force: true });
for (const [key, data] of Object.entries(files)) {
  const file = path.join(staging, key);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, data);
}
fs.rmSync(out, { recursive: true, force: true });
fs.renameSync(staging, out);
console.log(`build.mjs: ${Object.keys(files).length} files in ${out}`);
