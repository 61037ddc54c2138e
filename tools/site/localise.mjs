// Makes a built pkgdown site self-contained: every script or stylesheet that
// a page takes from a CDN (or, with Debian's pkgdown, from a file:// path on
// the build machine) with a subresource-integrity hash is replaced by the
// byte-identical file of the npm package pinned in package-lock.json, found
// by its name and verified by that hash. The package's files are copied to
// deps/ext/<package>/ (MathJax and Font Awesome load fonts and components
// relative to their script). bootstrap-toc has no npm package: toc.js stands
// in for it.
//
//   node tools/site/localise.mjs <site dir>

import { createHash } from "node:crypto";
import { cpSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync, copyFileSync } from "node:fs";
import { basename, dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const site = resolve(process.argv[2] || "docs");
const modules = join(here, "node_modules");
const packages = Object.keys(JSON.parse(readFileSync(join(here, "package.json"))).dependencies)
  .filter((p) => p !== "playwright-core");

// Parts of the packages that no page loads.
const skip = new Set(["docs", "test", "examples", "unpacked", "less", "scss", "sprites", "svgs", "js",
                      "metadata", "src", "Asana-Math", "Gyre-Pagella", "Gyre-Termes",
                      "Latin-Modern", "Neo-Euler", "STIX-Web", "SVG", "eot", "svg"]);

function walk(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name);
    return e.isDirectory() ? walk(p) : [p];
  });
}

// name -> [{ pkg, file }] over the packages' script and stylesheet files
const byName = new Map();
for (const pkg of packages) {
  for (const file of walk(join(modules, pkg))) {
    if (!/\.(js|css)$/.test(file)) continue;
    const name = basename(file);
    if (!byName.has(name)) byName.set(name, []);
    byName.get(name).push({ pkg, file });
  }
}

const hashes = new Map();
function matches(file, integrity) {
  const [algo, digest] = integrity.split(/-(.*)/s);
  const key = algo + ":" + file;
  if (!hashes.has(key)) {
    hashes.set(key, createHash(algo).update(readFileSync(file)).digest("base64"));
  }
  return hashes.get(key) === digest;
}

const copied = new Set();
function install(pkg) {
  if (copied.has(pkg)) return;
  const from = join(modules, pkg);
  cpSync(from, join(site, "deps", "ext", pkg), {
    recursive: true,
    filter: (src) => !skip.has(basename(src)) || src === from,
  });
  copied.add(pkg);
}

mkdirSync(join(site, "deps", "ext", "toc"), { recursive: true });
copyFileSync(join(here, "toc.js"), join(site, "deps", "ext", "toc", "toc.js"));

// <script src=...> and <link href=...> tags that load from outside the site
const tag = /<(script|link)\b([^>]*?)\b(src|href)="((?:https?:|file:)[^"]+)"([^>]*)>/g;
let replaced = 0;

// The hash has been checked here; on the page it would make the browser
// refuse the file when the site is opened from disk (file:// has no CORS).
const strip = (attrs) => attrs.replace(/\s*\b(integrity|crossorigin)(="[^"]*")?/g, "");
const unresolved = new Set();

function htmlFiles(dir) {
  return walk(dir).filter((f) => f.endsWith(".html") && !f.includes(sep + "deps" + sep));
}

for (const page of htmlFiles(site)) {
  const text = readFileSync(page, "utf8");
  const toSite = relative(dirname(page), site).split(sep).join("/") || ".";
  const out = text.replace(tag, (whole, el, before, attr, url, after) => {
    const name = basename(new URL(url).pathname);
    if (name === "bootstrap-toc.min.js") {
      replaced++;
      return `<${el}${strip(before + after)} ${attr}="${toSite}/deps/ext/toc/toc.js">`;
    }
    const integrity = /\bintegrity="([^"]+)"/.exec(before + after);
    if (!integrity) return whole;
    const found = (byName.get(name) || []).find((c) => matches(c.file, integrity[1]));
    if (!found) {
      unresolved.add(url);
      return whole;
    }
    install(found.pkg);
    replaced++;
    const local = relative(modules, found.file).split(sep).join("/");
    return `<${el}${strip(before)} ${attr}="${toSite}/deps/ext/${local}"${strip(after)}>`;
  });
  if (out !== text) writeFileSync(page, out);
  // pages localised by an earlier run keep needing their packages
  for (const m of out.matchAll(/deps\/ext\/((?:@[^/"]+\/)?[^/"]+)\//g)) {
    if (packages.includes(m[1])) install(m[1]);
  }
}

console.log(`localised ${replaced} tags; packages copied: ${[...copied].join(", ") || "none"}`);
if (unresolved.size > 0) {
  console.log(`no local copy with a matching hash for: ${[...unresolved].join(", ")}`);
  process.exit(1);
}
