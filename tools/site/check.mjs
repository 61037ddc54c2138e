// Opens every page of a built pkgdown site in headless Chromium, served from
// a local HTTP server, and fails on a broken internal link (a page, file or
// anchor that does not exist), an image that does not load, a request of the
// site's own that fails, or a JavaScript error. Requests to other hosts are
// blocked and listed: the check is about the site itself, and the machines
// it runs on may have no network.
//
//   node tools/site-check/check.mjs <site dir> <screenshot dir>
//
// Chromium is found as $RUVG_CHROMIUM or on PATH (chromium, chromium-browser,
// google-chrome).

import { createServer } from "node:http";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync } from "node:fs";
import { delimiter, extname, join, relative, resolve, sep } from "node:path";
import { chromium } from "playwright-core";

const [siteArg, shotArg] = process.argv.slice(2);
if (!siteArg || !shotArg) {
  console.error("usage: node check.mjs <site dir> <screenshot dir>");
  process.exit(2);
}
const site = resolve(siteArg);
const shots = resolve(shotArg);

const types = {
  ".html": "text/html; charset=utf-8", ".css": "text/css", ".js": "text/javascript",
  ".json": "application/json", ".png": "image/png", ".jpg": "image/jpeg",
  ".svg": "image/svg+xml", ".ico": "image/x-icon", ".xml": "application/xml",
  ".txt": "text/plain", ".woff": "font/woff", ".woff2": "font/woff2", ".md": "text/markdown",
};

// The file a site path names, or null: directories serve their index.html.
function siteFile(pathname) {
  let path = join(site, decodeURIComponent(pathname));
  if (!path.startsWith(site)) return null;
  if (existsSync(path) && statSync(path).isDirectory()) path = join(path, "index.html");
  return existsSync(path) && statSync(path).isFile() ? path : null;
}

// The site's pages; deps/ holds the libraries' own files.
function htmlFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name);
    if (e.isDirectory()) return p === shots || p === join(site, "deps") ? [] : htmlFiles(p);
    return extname(e.name) === ".html" ? [p] : [];
  });
}

function findChromium() {
  if (process.env.RUVG_CHROMIUM) return process.env.RUVG_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
      const p = join(dir, name);
      if (existsSync(p)) return p;
    }
  }
  throw new Error("no Chromium found: install it or set RUVG_CHROMIUM");
}

const server = createServer((req, res) => {
  const file = siteFile(new URL(req.url, "http://localhost").pathname);
  if (!file) {
    res.writeHead(404).end("not found");
    return;
  }
  res.writeHead(200, { "content-type": types[extname(file)] || "application/octet-stream" });
  res.end(readFileSync(file));
});
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await chromium.launch({
  executablePath: findChromium(),
  args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
});
const context = await browser.newContext();
const blocked = new Map();  // host -> pages that asked for it
await context.route("**/*", (route) => {
  const url = route.request().url();
  if (url.startsWith(origin)) return route.continue();
  const host = new URL(url).origin;
  const frame = route.request().frame();
  const from = frame ? frame.url().replace(origin, "") : "?";
  if (!blocked.has(host)) blocked.set(host, new Set());
  blocked.get(host).add(from);
  return route.abort("blockedbyclient");
});

// MathJax loads its output components and fonts after the page: wait until
// it has typeset everything, so that its requests are checked too.
async function typesetDone(page) {
  await page.waitForFunction(() => {
    const hub = window.MathJax && window.MathJax.Hub;
    return !hub || (hub.queue && hub.queue.pending === 0 && hub.queue.running === 0 &&
                    !document.getElementById("MathJax_Message")?.textContent);
  }, null, { timeout: 30000 });
}

const problems = [];
const pages = htmlFiles(site).map((f) => "/" + relative(site, f).split(sep).join("/"));
const anchors = new Map();  // page path -> ids on it, filled as pages are visited
const wanted = [];          // internal links with a fragment, checked at the end

for (const path of pages) {
  const page = await context.newPage();
  const where = path;
  page.on("pageerror", (e) => problems.push(`${where}: script error: ${e.message}`));
  page.on("console", (m) => {
    if (m.type() !== "error") return;
    const text = m.text();
    // failed loads are reported by the network listeners below, for the
    // site's own requests; MathJax 2 probes font support with a font at
    // about:blank, which Chromium refuses with a message on every page
    if (text.startsWith("Failed to load resource") ||
        text.includes("font at 'about:blank'")) return;
    problems.push(`${where}: console error: ${text}`);
  });
  page.on("response", (r) => {
    if (r.url().startsWith(origin) && r.status() >= 400) {
      problems.push(`${where}: ${r.status()} for ${r.url().slice(origin.length)}`);
    }
  });
  page.on("requestfailed", (r) => {
    if (r.url().startsWith(origin)) {
      problems.push(`${where}: request failed: ${r.url().slice(origin.length)}`);
    }
  });
  await page.goto(origin + path, { waitUntil: "load" });
  await typesetDone(page);

  const info = await page.evaluate(() => ({
    ids: [...document.querySelectorAll("[id], a[name]")].map((e) => e.id || e.name),
    links: [...document.querySelectorAll("a[href]")].map((a) => a.href),
    images: [...document.querySelectorAll("img")].map((i) => ({
      src: i.currentSrc || i.src, ok: i.complete && i.naturalWidth > 0,
    })),
  }));
  anchors.set(path, new Set(info.ids));
  for (const img of info.images) {
    if (!img.ok && img.src.startsWith(origin)) {
      problems.push(`${where}: image does not load: ${img.src.slice(origin.length)}`);
    }
  }
  for (const href of info.links) {
    if (!href.startsWith(origin)) continue;
    const url = new URL(href);
    const file = siteFile(url.pathname);
    if (!file) {
      problems.push(`${where}: broken link to ${url.pathname}`);
    } else if (url.hash.length > 1 && extname(file) === ".html") {
      const target = "/" + relative(site, file).split(sep).join("/");
      wanted.push({ from: where, target, id: decodeURIComponent(url.hash.slice(1)) });
    }
  }
  await page.close();
}

for (const w of wanted) {
  const ids = anchors.get(w.target);
  if (ids && !ids.has(w.id)) problems.push(`${w.from}: broken anchor ${w.target}#${w.id}`);
}

mkdirSync(shots, { recursive: true });
const shot = async (path, name) => {
  const page = await context.newPage({ viewport: { width: 1280, height: 900 } });
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto(origin + path, { waitUntil: "load" });
  await typesetDone(page);
  await page.screenshot({ path: join(shots, name), fullPage: false });
  await page.close();
};
await shot("/index.html", "home.png");
await shot("/reference/fit_twoblock.html", "reference-fit_twoblock.png");

await browser.close();
server.close();

console.log(`checked ${pages.length} pages; screenshots in ${relative(process.cwd(), shots)}`);
for (const [host, from] of blocked) {
  const list = [...from];
  console.log(`blocked requests to ${host} from ${list.slice(0, 3).join(", ")}` +
              (list.length > 3 ? ` and ${list.length - 3} more pages` : ""));
}
if (problems.length > 0) {
  const shown = 60;
  console.log(`${problems.length} problem(s):`);
  for (const p of problems.slice(0, shown)) console.log("  " + p);
  if (problems.length > shown) console.log(`  ... and ${problems.length - shown} more`);
  process.exit(1);
}
