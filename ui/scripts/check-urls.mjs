#!/usr/bin/env node
// Fails when the built page would reach outside its own bundle: the page is
// served from a custom scheme with no network, so any http(s) address or
// root-absolute path in markup, styles or scripts is a bug (a hung font
// fetch, a chunk that never loads).
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';

const root = process.argv[2];
if (!root) {
  console.error('usage: check-urls.mjs <built page folder>');
  process.exit(2);
}

// Identifiers the framework compares against, never fetched: XML namespaces,
// and documentation links inside its console messages.
const ALLOWED_IN_SCRIPTS = [
  /^http:\/\/www\.w3\.org\/(1998\/Math\/MathML|1999\/xhtml|1999\/xlink|2000\/svg|2000\/xmlns\/|XML\/1998\/namespace)$/,
  /^https:\/\/angular\.dev\/[\w\-./#]*$/,
  /^https:\/\/g\.co\/ng\/[\w\-./#]*$/,
];

const ABSOLUTE_URL = /https?:\/\/[^\s"'`)<>\\]*/g;
const MARKUP_ROOT_PATH = /\b(?:src|href|content)\s*=\s*["']\s*\/(?!\/?\s*["'])/gi;
const MARKUP_PROTOCOL_RELATIVE = /\b(?:src|href)\s*=\s*["']\s*\/\//gi;
const CSS_ROOT_PATH = /url\(\s*["']?\//gi;
const SCRIPT_ROOT_PATH = /["'`]\/[\w\-./]*\.(?:m?js|css|woff2?|ttf|otf|png|jpe?g|svg|ico|json|webmanifest)["'`]/g;

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

const problems = [];
let checked = 0;
for (const path of files(root)) {
  const kind = path.endsWith('.html') ? 'markup' : path.endsWith('.css') ? 'style' : /\.m?js$/.test(path) ? 'script' : null;
  if (!kind) continue;
  checked++;
  const text = readFileSync(path, 'utf8');
  const where = relative(root, path);
  for (const [match] of text.matchAll(ABSOLUTE_URL)) {
    if (kind === 'script' && ALLOWED_IN_SCRIPTS.some((re) => re.test(match))) continue;
    problems.push(`${where}: external address ${match}`);
  }
  const rootPatterns =
    kind === 'markup' ? [MARKUP_ROOT_PATH, MARKUP_PROTOCOL_RELATIVE, CSS_ROOT_PATH] : kind === 'style' ? [CSS_ROOT_PATH] : [SCRIPT_ROOT_PATH];
  for (const re of rootPatterns) {
    for (const m of text.matchAll(re)) {
      problems.push(`${where}: root-absolute address near "${text.slice(m.index, m.index + 60)}"`);
    }
  }
}

if (checked === 0 || !files(root).some((p) => p.endsWith('index.html'))) {
  console.error(`check-urls: no built page in ${root}`);
  process.exit(1);
}
if (problems.length) {
  for (const p of problems) console.error(p);
  console.error(`check-urls: ${problems.length} address(es) outside the bundle`);
  process.exit(1);
}
console.log(`check-urls: ${checked} files, every address stays inside the bundle`);
