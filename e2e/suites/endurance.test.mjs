// A photographer's day, compressed: thousands of page calls with replies of
// several kilobytes while photos arrive, then a watched folder filling up
// while the workspace reloads after each photo and the keyboard runs through
// pupils and classes. The program must still be answering at the end.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  App, answerFileChooser, buttonByText, elementText, env, logFile, openShootThroughHome,
  scratchDir, waitFor,
} from '../lib/harness.mjs';

const MAPPING = { nom: 0, prenom: 1, classe: 2, dateNaissance: null, ine: null, sexe: null, skipFirstRow: true };
// A whole JPEG, start and end markers included, as a camera leaves it.
const PHOTO = () => path.join(env.sourceDir, '..', 'shared', 'corpus', 'images',
  'exif-orientation-examples__Landscape_1.jpg');

// `classes` classes of `perClass` pupils; class and pupil names sort in the
// order they are written.
function pupilList(classes, perClass) {
  const lines = ['Nom,Prénom,Classe'];
  for (let c = 0; c < classes; c++) {
    for (let p = 0; p < perClass; p++) {
      const n = String(c * perClass + p).padStart(4, '0');
      lines.push(`Nom${n},Prénom${n},Classe ${String(c).padStart(3, '0')}`);
    }
  }
  return `${lines.join('\n')}\n`;
}

// Moves a whole file into the watched folder at once, as a camera tool does.
let dropped = 0;
function drop(staging, watched) {
  const name = `IMG_${String(++dropped).padStart(5, '0')}.jpg`;
  copyFileSync(PHOTO(), path.join(staging, name));
  renameSync(path.join(staging, name), path.join(watched, name));
}

describe('5,000 calls with replies of 2 to 30 KB', { timeout: 600000 }, () => {
  let app;
  let classes;
  let previewFile;
  let staging;
  let watched;

  before(async () => {
    const dir = scratchDir('calls');
    writeFileSync(path.join(dir, 'eleves.csv'), pupilList(100, 30));
    // 2,000 short rows: a preview of about 26 KB.
    previewFile = path.join(dir, 'apercu.csv');
    writeFileSync(previewFile, Array.from({ length: 2000 }, (_, i) => `N${i},P`).join('\n'));
    staging = path.join(dir, 'staging');
    watched = path.join(dir, 'depot');
    mkdirSync(staging);
    mkdirSync(watched);
    app = await App.launch();
    await app.invoke('create_shoot', { parentDir: dir, ecoleNom: 'Ecole Endurance' });
    await app.invoke('commit_import', { filePath: path.join(dir, 'eleves.csv'), mapping: MAPPING });
    classes = (await app.invoke('list_classes')).map((c) => c.id);
    assert.equal(classes.length, 100);
    await app.invoke('set_classe_active', { classeId: classes[0] });
    assert.equal(await app.invoke('start_complement_watching', { folder: watched }), null);
  });
  after(async () => {
    await app?.quit();
  });

  test('every call is answered, capture events arrive meanwhile, and the program goes on', async () => {
    await app.browser.execute(() => {
      window.__assigned = 0;
      window.__velmoraSubscribe((name, text) => {
        if (name === 'capture-event' && JSON.parse(text).type === 'PhotoAssigned') window.__assigned++;
      });
    });
    // A sanitizer build on a busy machine answers a few dozen calls a second.
    await app.browser.setTimeout({ script: 300000 });
    const started = Date.now();
    let calls = 0;
    let smallest = Infinity;
    let largest = 0;
    for (let b = 0; b < 20; b++) {
      if (b % 2 === 0) drop(staging, watched);
      // The calls run inside the page, one after another as the workspace
      // makes them, without WebDriver between them.
      const got = await app.browser.execute(async (ids, preview, batch) => {
        let count = 0;
        let min = Infinity;
        let max = 0;
        for (let i = 0; i < 250; i++) {
          const which = (i + batch) % 3;
          const reply = which === 0
            ? await window.velmora.invoke('list_eleves', { classeId: ids[(i * 7 + batch) % ids.length] })
            : which === 1
              ? await window.velmora.invoke('list_classes', {})
              : await window.velmora.invoke('preview_import', { filePath: preview });
          const size = JSON.stringify(reply).length;
          min = Math.min(min, size);
          max = Math.max(max, size);
          count++;
        }
        return { count, min, max };
      }, classes, previewFile, b);
      calls += got.count;
      smallest = Math.min(smallest, got.min);
      largest = Math.max(largest, got.max);
    }
    assert.equal(calls, 5000);
    console.log(`endurance: 5,000 calls in ${((Date.now() - started) / 1000).toFixed(1)} s`);
    assert.ok(smallest >= 2000 && largest <= 32 * 1024, `replies of ${smallest} to ${largest} bytes`);
    await waitFor(() => app.browser.execute(() => window.__assigned >= 10),
      { message: 'the ten photos filed meanwhile' });
    assert.equal((await app.invoke('list_eleves', { classeId: classes[99] })).length, 30);
    assert.equal(await app.invoke('stop_tethering'), null);
  });
});

describe('300 photos into a watched folder, then 500 key presses', { timeout: 900000 }, () => {
  const perBatch = 10;
  const batches = 30;
  let app;
  let browser;
  let shoot;
  let staging;
  let watched;

  const text = (selector) => elementText(browser, selector);
  // Who the page said each photo went to, in the program's own log.
  const assignedLines = () => readFileSync(logFile(), 'utf8').split('\n')
    .filter((l) => l.includes('Photo assignée : ')).map((l) => l.slice(l.indexOf('Photo assignée : ') + 17));

  before(async () => {
    const dir = scratchDir('photos');
    writeFileSync(path.join(dir, 'eleves.csv'), pupilList(10, 30));
    staging = path.join(dir, 'staging');
    watched = path.join(dir, 'depot');
    mkdirSync(staging);
    mkdirSync(watched);
    app = await App.launch();
    browser = app.browser;
    await app.invoke('save_settings', { settings: {
      autoAdvanceEnabled: false, autoAdvanceDelaySecs: 1, exportHdMaxSizeMb: 5, exportLdMaxWidth: 600,
      exportLdMaxHeight: 800,
    } });
    shoot = await app.invoke('create_shoot', { parentDir: dir, ecoleNom: 'Ecole des Photos' });
    await app.invoke('commit_import', { filePath: path.join(dir, 'eleves.csv'), mapping: MAPPING });
    // Opened from the home, as the photographer does in the morning.
    await openShootThroughHome(app, shoot.folder);
    const chooser = await app.expectNewWindow(() => buttonByText(browser, 'Utiliser un dossier…').click());
    await answerFileChooser(chooser, watched);
    await waitFor(async () => (await text('.connection')) === `Surveillance du dossier : ${watched}`,
      { message: 'the watched folder on the connection line' });
  });
  after(async () => {
    await app?.quit();
  });

  test('each photo is filed under the pupil current when it arrived', async () => {
    // Ten photos arrive for each pupil, then the photographer moves on with
    // the keyboard: a scan may file several at once, all for one pupil.
    const already = assignedLines().length;
    const expected = [];
    for (let b = 0; b < batches; b++) {
      const n = String(b).padStart(4, '0');
      const name = `Prénom${n} Nom${n}`;
      await waitFor(async () => (await text('.current-name'))?.startsWith(name),
        { message: `${name} current` });
      for (let k = 0; k < perBatch; k++) {
        drop(staging, watched);
        expected.push(name);
      }
      await waitFor(() => assignedLines().length - already >= expected.length,
        { message: `photo ${expected.length} filed`, timeout: 30000, interval: 200 });
      // The workspace has counted them before the next pupil.
      await waitFor(async () => (await text('.list-title')) === `Liste des élèves ${b + 1}/30`,
        { message: `the counter at ${b + 1}` });
      await browser.execute(() => document.activeElement?.blur());
      await browser.keys('ArrowRight');
    }
    assert.deepEqual(assignedLines().slice(already), expected);
    const [first] = await app.invoke('list_classes');
    assert.equal(first.elevesAvecPhoto, 30);
    for (const e of await app.invoke('list_eleves', { classeId: first.id })) {
      assert.equal(e.photoPath, `eleves/Classe 000/${e.nom}_${e.prenom}.jpg`);
    }
    await buttonByText(browser, "Arrêter l'écoute").click();
    await waitFor(async () => (await text('.connection')) === 'Tethering arrêté.',
      { message: 'the stop' });
  });

  test('500 arrow presses across pupils and classes leave the program answering', async () => {
    const select = await browser.$('.classe-field mat-select');
    for (let round = 0; round < 50; round++) {
      await browser.execute(() => document.activeElement?.blur());
      await browser.keys(Array(8).fill(round % 2 ? 'ArrowLeft' : 'ArrowRight'));
      // A closed class list takes the arrows too, one class per press.
      await select.click();
      await browser.keys('Escape');
      // The list's backdrop fades out after Escape and would take the next click.
      await waitFor(() => browser.execute(() => !document.querySelector('.cdk-overlay-backdrop')),
        { message: 'the class list closed' });
      await browser.keys(Array(2).fill(round % 10 < 5 ? 'ArrowDown' : 'ArrowUp'));
    }
    // The last presses have been acted on: the class the list shows is the
    // one whose pupil the page shows.
    await waitFor(async () => {
      const chosen = await text('.classe-field .mat-mdc-select-value');
      const current = await text('.current-classe');
      return Boolean(chosen && current && chosen.startsWith(`${current} (`));
    }, { message: 'the page on the last class chosen' });
    assert.equal((await app.invoke('list_classes')).length, 10);
    // The core still moves the current pupil of the class the page shows.
    const next = await app.invoke('eleve_courant_next');
    assert.equal(await text('.current-classe'), next.classeNom);
  });
});
