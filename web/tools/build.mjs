// SPDX-License-Identifier: MIT
// Makes the page and the npm package from the WebAssembly module.
//
// usage: node build.mjs REMAP.wasm VERSION OUT PACKAGE
//   OUT/site/               the page for a static server
//   OUT/cart2polar.html     the page in one file, its scripts and style inline
//   PACKAGE/                the npm package's files, packed into
//   OUT/cart2polar-VERSION.tgz
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const [wasmPath, version, out, packageDir] = process.argv.slice(2);
if (!packageDir) {
  console.error("usage: node build.mjs REMAP.wasm VERSION OUT PACKAGE");
  process.exit(2);
}
const web = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const root = path.dirname(web);
const read = (...parts) => fs.readFileSync(path.join(...parts), "utf8");
// Every file readable by all and every folder open to all, whatever the
// umask: npm pack keeps the modes it finds, and the package's users install
// them as they are.
const write = (file, text) => {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.chmodSync(path.dirname(file), 0o755);
  fs.writeFileSync(file, text);
  fs.chmodSync(file, 0o644);
};

// The package: the module with the WebAssembly inside, its types, README and licence.
const wasm = fs.readFileSync(wasmPath).toString("base64");
const module = read(web, "src", "cart2polar.js").replace("@CART2POLAR_WASM@", wasm);
fs.rmSync(packageDir, { recursive: true, force: true });
write(path.join(packageDir, "cart2polar.js"), module);
write(path.join(packageDir, "cart2polar.d.ts"), read(web, "src", "cart2polar.d.ts"));
write(path.join(packageDir, "package.json"), read(web, "src", "package.json").replace("@CART2POLAR_VERSION@", version));
write(path.join(packageDir, "README.md"), read(web, "README.md"));
write(path.join(packageDir, "LICENSE"), read(root, "LICENSE"));
const tarball = path.join(out, `cart2polar-${version}.tgz`);
fs.rmSync(tarball, { force: true });
execFileSync("npm", ["pack", "--silent", "--pack-destination", out], {
  cwd: packageDir, stdio: ["ignore", "ignore", "inherit"],
  env: { ...process.env, npm_config_offline: "true", npm_config_update_notifier: "false" },
});
if (!fs.existsSync(tarball)) throw new Error(`npm pack did not write ${tarball}`);
fs.chmodSync(tarball, 0o644);

// The page's modules, in the order the one-file form runs them. The policy
// lets the page run its own scripts and style and no others, compile its
// WebAssembly, and read back its own blob: URLs (the downloads); it loads
// nothing from anywhere else.
const sample = fs.readFileSync(path.join(root, "examples", "sample.raw")).toString("base64");
const modules = [
  ["cart2polar.js", module],
  ["effect.js", read(web, "page", "effect.js")],
  ["sample.js", `// SPDX-License-Identifier: MIT\n// The bundled sample texture, base64.\nexport const sampleBase64 = "${sample}";\n`],
  ["page.js", read(web, "page", "page.js")],
];
const style = read(web, "page", "page.css");
const html = read(web, "page", "index.html");
const site = path.join(out, "site");
fs.rmSync(site, { recursive: true, force: true });
const siteCsp = "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; connect-src blob:; " +
  "img-src 'self' blob: data:; base-uri 'none'; form-action 'none'";
write(path.join(site, "index.html"), html.replace("@CART2POLAR_CSP@", siteCsp));
write(path.join(site, "page.css"), style);
for (const [name, text] of modules) write(path.join(site, name), text);

// One file: the modules joined into one inline module (each imports only
// the ones before it, by a one-line import, and no two share a top-level
// name), the style inline, each allowed by its hash.
const joined = modules.map(([name, text]) => {
  const body = text.replace(/^import \{[^}]*\} from "\.\/[\w.]+";\n/gm, "").replace(/^export /gm, "");
  if (/^\s*(import|export)\b/m.test(body)) throw new Error(`${name}: an import or export the one file cannot take`);
  return `// --- ${name}\n${body}`;
}).join("\n");
const hash = (text) => `'sha256-${createHash("sha256").update(text).digest("base64")}'`;
const script = `\n${joined}`;
const css = `\n${style}`;
const oneCsp = `default-src 'none'; script-src ${hash(script)} 'wasm-unsafe-eval'; style-src ${hash(css)}; connect-src blob:; ` +
  "img-src blob: data:; base-uri 'none'; form-action 'none'";
const one = html
  .replace("@CART2POLAR_CSP@", oneCsp)
  .replace('<link rel="stylesheet" href="page.css">', () => `<style>${css}</style>`)
  .replace('<script type="module" src="page.js"></script>', () => `<script type="module">${script}</script>`);
if (one.includes('src="page.js"') || one.includes('href="page.css"')) throw new Error("cart2polar.html refers to a file");
write(path.join(out, "cart2polar.html"), one);
