// A long day in one run of the real program: tens of thousands of page
// calls with replies of several kilobytes while thousands of photos are
// filed from a watched folder. Run by scripts/soak.sh, not by the tests.
//   VELMORA_SOAK_CALLS (default 50000), VELMORA_SOAK_PHOTOS (default 2000)
import assert from 'node:assert/strict';
import { appendFileSync, copyFileSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { App, env, scratchDir, waitFor } from '../lib/harness.mjs';

const CALLS = Number(process.env.VELMORA_SOAK_CALLS || 50000);
const PHOTOS = Number(process.env.VELMORA_SOAK_PHOTOS || 2000);
const MAPPING = { nom: 0, prenom: 1, classe: 2, dateNaissance: null, ine: null, sexe: null, skipFirstRow: true };
const PHOTO = path.join(env.sourceDir, '..', 'shared', 'corpus', 'images',
  'exif-orientation-examples__Landscape_1.jpg');

// Progress goes to a file as it comes: the test runner shows a test's
// output only once it has ended.
const report = (line) => {
  console.log(line);
  appendFileSync(path.join(env.out, 'soak.txt'), `${line}\n`);
};
const rssKb = (pid) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]);

describe('soak', { timeout: 6 * 3600 * 1000 }, () => {
  let app;
  let classes;
  let previewFile;
  let staging;
  let watched;

  before(async () => {
    const dir = scratchDir('soak');
    const lines = ['Nom,Prénom,Classe'];
    for (let i = 0; i < 3000; i++) lines.push(`Nom${i},Prénom${i},Classe ${String(Math.floor(i / 30)).padStart(3, '0')}`);
    writeFileSync(path.join(dir, 'eleves.csv'), `${lines.join('\n')}\n`);
    previewFile = path.join(dir, 'apercu.csv');
    writeFileSync(previewFile, Array.from({ length: 2000 }, (_, i) => `N${i},P`).join('\n'));
    staging = path.join(dir, 'staging');
    watched = path.join(dir, 'depot');
    mkdirSync(staging);
    mkdirSync(watched);
    app = await App.launch();
    await app.invoke('create_shoot', { parentDir: dir, ecoleNom: 'Ecole Soak' });
    await app.invoke('commit_import', { filePath: path.join(dir, 'eleves.csv'), mapping: MAPPING });
    classes = (await app.invoke('list_classes')).map((c) => c.id);
    await app.invoke('set_classe_active', { classeId: classes[0] });
    await app.invoke('start_complement_watching', { folder: watched });
    await app.browser.execute(() => {
      window.__assigned = 0;
      window.__velmoraSubscribe((name, text) => {
        if (name === 'capture-event' && JSON.parse(text).type === 'PhotoAssigned') window.__assigned++;
      });
    });
  });
  after(async () => {
    await app?.quit();
  });

  test(`${CALLS} calls and ${PHOTOS} filed photos`, async () => {
    await app.browser.setTimeout({ script: 600000 });
    const started = Date.now();
    const rssStart = rssKb(app.pid);
    let calls = 0;
    let dropped = 0;
    let assigned = 0;
    let batch = 0;
    let slowest = 0;
    while (calls < CALLS || assigned < PHOTOS) {
      // About 20 photos per batch of calls: a few scans' worth.
      for (let k = 0; k < 20 && dropped < PHOTOS; k++) {
        const name = `IMG_${String(++dropped).padStart(5, '0')}.jpg`;
        copyFileSync(PHOTO, path.join(staging, name));
        renameSync(path.join(staging, name), path.join(watched, name));
      }
      const n = Math.min(500, Math.max(0, CALLS - calls));
      const got = await app.browser.execute(async (ids, preview, count, b) => {
        let slow = 0;
        for (let i = 0; i < count; i++) {
          const t = performance.now();
          const which = (i + b) % 3;
          if (which === 0) await window.velmora.invoke('list_eleves', { classeId: ids[(i * 7 + b) % ids.length] });
          else if (which === 1) await window.velmora.invoke('list_classes', {});
          else await window.velmora.invoke('preview_import', { filePath: preview });
          slow = Math.max(slow, performance.now() - t);
        }
        return { slow, assigned: window.__assigned };
      }, classes, previewFile, n, batch++);
      calls += n;
      assigned = got.assigned;
      slowest = Math.max(slowest, got.slow);
      if (n === 0) await waitFor(async () => (await app.browser.execute(() => window.__assigned)) > assigned,
        { timeout: 30000, message: `photo ${assigned + 1} filed` });
      if (batch % 10 === 0) {
        report(`soak: ${calls} calls, ${assigned} photos, ${Math.round((Date.now() - started) / 1000)} s,`
          + ` RSS ${Math.round(rssKb(app.pid) / 1024)} MiB`);
      }
    }
    const seconds = (Date.now() - started) / 1000;
    const rssEnd = rssKb(app.pid);
    report(`soak: done: ${calls} calls and ${assigned} photos in ${seconds.toFixed(0)} s`
      + ` (${(calls / seconds).toFixed(0)} calls/s), slowest call ${slowest.toFixed(0)} ms,`
      + ` RSS ${Math.round(rssStart / 1024)} -> ${Math.round(rssEnd / 1024)} MiB`);
    assert.ok(assigned >= PHOTOS);
    assert.equal(typeof (await app.invoke('get_settings')), 'object');
  });
});
