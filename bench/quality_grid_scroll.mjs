// Scrolling the quality grid of a class of 40 pupils whose photos are 24-megapixel
// camera JPEGs, in the real program. Reports frame times while the grid scrolls from
// top to bottom and back, and the memory of the program's processes, for the grid's
// own tiles (drawn lazily at their shown size) and, as a reference, for the same
// 40 photos as plain full-size images in a grid of the same shape.
//
//   bash e2e/run.sh --binary build/test/velmora ../bench/quality_grid_scroll.mjs
//
// Figures only; nothing here is asserted.
import { execFile } from 'node:child_process';
import { linkSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { App, buttonByText, openShootThroughHome, scratchDir, sleep, waitFor } from '../e2e/lib/harness.mjs';

const run = promisify(execFile);
const PUPILS = 40;

// Resident memory of a process and its descendants, in MiB.
function treeRssMiB(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc').filter((e) => /^\d+$/.test(e))) {
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch { /* gone */ }
  }
  let kib = 0;
  const visit = (p) => {
    try {
      kib += Number(readFileSync(`/proc/${p}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)?.[1] ?? 0);
    } catch { /* gone */ }
    for (const c of children.get(p) ?? []) visit(c);
  };
  visit(pid);
  return Math.round(kib / 1024);
}

// Scrolls `selector` down and up again over about 4 s, one step per frame, and
// returns the frame intervals in milliseconds.
function scrollFrames(browser, selector) {
  return browser.executeAsync((sel, done) => {
    const box = document.querySelector(sel);
    const span = box.scrollHeight - box.clientHeight;
    const frames = [];
    const duration = 2000;
    let start = null;
    let last = null;
    const step = (now) => {
      if (start === null) start = now;
      if (last !== null) frames.push(now - last);
      last = now;
      const t = (now - start) / duration;
      box.scrollTop = t < 1 ? span * t : span * Math.max(0, 2 - t);
      if (t < 2) requestAnimationFrame(step);
      else done(frames);
    };
    requestAnimationFrame(step);
  }, selector);
}

function summary(frames) {
  const sorted = [...frames].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const total = frames.reduce((a, b) => a + b, 0);
  return {
    frames: frames.length,
    fps: Math.round((1000 * frames.length) / total),
    p50: at(0.5).toFixed(1),
    p95: at(0.95).toFixed(1),
    max: sorted.at(-1).toFixed(1),
    over50ms: frames.filter((f) => f > 50).length,
  };
}

describe('quality grid, 40 camera photos', { timeout: 600000 }, () => {
  let app;
  let browser;
  let shoot;

  before(async () => {
    const dir = scratchDir('grid-bench');
    const photo = path.join(dir, 'camera.jpg');
    await run('convert', ['-size', '6000x4000', 'plasma:fractal', '-quality', '92', photo], { timeout: 120000 });
    const csv = path.join(dir, 'eleves.csv');
    writeFileSync(csv, ['Nom,Prénom,Classe',
      ...Array.from({ length: PUPILS }, (_, i) => `Eleve${String(i + 1).padStart(2, '0')},Prenom,CM1`)].join('\n'));

    app = await App.launch();
    browser = app.browser;
    shoot = await app.invoke('create_shoot', { parentDir: dir, ecoleNom: 'Ecole Bench' });
    await app.invoke('commit_import', {
      filePath: csv,
      mapping: { nom: 0, prenom: 1, classe: 2, dateNaissance: null, ine: null, sexe: null, skipFirstRow: true },
    });
    // Every pupil gets a photo of its own file name, as a capture would leave it.
    const folder = path.join(shoot.folder, 'eleves', 'CM1');
    mkdirSync(folder, { recursive: true });
    const updates = [];
    for (let i = 1; i <= PUPILS; i++) {
      const name = `Eleve${String(i).padStart(2, '0')}_Prenom.jpg`;
      linkSync(photo, path.join(folder, name));
      updates.push(`UPDATE eleve SET photo_path = 'eleves/CM1/${name}', preview_path = 'eleves/CM1/${name}', ` +
        `photo_assigned_at = datetime('now') WHERE nom = 'Eleve${String(i).padStart(2, '0')}';`);
    }
    await run('sqlite3', ['-cmd', '.timeout 5000', path.join(shoot.folder, 'shoot.db'), updates.join('\n')]);

    await openShootThroughHome(app, shoot.folder);
  });
  after(async () => {
    await app?.quit();
  });

  test('the grid: lazy tiles drawn at their shown size', async () => {
    const idle = treeRssMiB(app.pid);
    const started = Date.now();
    await buttonByText(browser, 'Contrôle qualité').click();
    await waitFor(() => browser.execute(() => document.querySelectorAll('.tile canvas.ready').length >= 8),
      { timeout: 60000, message: 'the first tiles' });
    const firstTiles = Date.now() - started;
    await sleep(1000);
    const frames = await scrollFrames(browser, 'app-quality-grid');
    // Let the tiles that came into view finish, then scroll again over drawn tiles.
    await waitFor(() => browser.execute(() => document.querySelectorAll('.tile canvas.ready').length === 40),
      { timeout: 120000, message: 'every tile drawn' });
    const allTiles = Date.now() - started;
    const again = await scrollFrames(browser, 'app-quality-grid');
    // Once the decoding is over and its memory reclaimed.
    await sleep(5000);
    const settled = await scrollFrames(browser, 'app-quality-grid');
    console.log(JSON.stringify({
      variant: 'quality grid',
      firstTilesMs: firstTiles,
      allTilesMs: allTiles,
      firstScroll: summary(frames),
      secondScroll: summary(again),
      settledScroll: summary(settled),
      rssMiB: { before: idle, after: treeRssMiB(app.pid) },
    }));
    await buttonByText(browser, 'Vue capture').click();
  });

  test('reference: the same photos as plain full-size images', async () => {
    const idle = treeRssMiB(app.pid);
    const started = Date.now();
    await browser.execute((folder, count) => {
      const box = document.createElement('div');
      box.id = 'bench-reference';
      box.style.cssText = 'position:fixed;inset:0;overflow-y:auto;background:#fff;z-index:1000;display:grid;' +
        'grid-template-columns:repeat(auto-fill,minmax(140px,1fr));gap:1rem;padding:1rem;';
      for (let i = 1; i <= count; i++) {
        const name = `Eleve${String(i).padStart(2, '0')}_Prenom.jpg`;
        const img = document.createElement('img');
        img.src = 'asset://localhost/' + encodeURIComponent(`${folder}/eleves/CM1/${name}`);
        img.style.cssText = 'width:100%;aspect-ratio:3/4;object-fit:cover;border-radius:6px;';
        box.append(img);
      }
      document.body.append(box);
    }, shoot.folder, PUPILS);
    await waitFor(() => browser.execute(() => [...document.querySelectorAll('#bench-reference img')]
      .every((i) => i.complete)), { timeout: 180000, message: 'every image loaded' });
    const loaded = Date.now() - started;
    const frames = await scrollFrames(browser, '#bench-reference');
    const again = await scrollFrames(browser, '#bench-reference');
    console.log(JSON.stringify({
      variant: 'plain images',
      allImagesMs: loaded,
      firstScroll: summary(frames),
      secondScroll: summary(again),
      rssMiB: { before: idle, after: treeRssMiB(app.pid) },
    }));
  });
});
