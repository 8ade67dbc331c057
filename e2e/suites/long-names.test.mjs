// Names past the 255 bytes a file name may hold, in the real program: pupils
// of a class named with 300 letters, one with 300 Latin letters, one with 130
// Greek letters (260 bytes) and two whose names differ only past the cut, are
// photographed through folder watching, exported as HD and LD files and on
// their class's contact sheet.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { App, env, scratchDir, waitFor } from '../lib/harness.mjs';

const CORPUS = path.join(env.sourceDir, '..', 'shared', 'corpus', 'images');
const PHOTO = readFileSync(path.join(CORPUS, 'exif-orientation-examples__Landscape_1.jpg'));

const LATIN = 'a'.repeat(300);
const GREEK = 'α'.repeat(130);
const CLASSE = 'C'.repeat(300);
const PUPILS = [[LATIN, 'Marc'], [GREEK, 'Νίκος'], [`${LATIN}1`, 'Léa'], [`${LATIN}2`, 'Léa']];
const CSV = ['Nom,Prénom,Classe', ...PUPILS.map(([nom, prenom]) => `${nom},${prenom},${CLASSE}`), ''].join('\n');
const MAPPING = { nom: 0, prenom: 1, classe: 2, dateNaissance: null, ine: null, sexe: null, skipFirstRow: true };
const MAX_NAME_BYTES = 255;

describe('long names', { timeout: 240000 }, () => {
  let app;
  let shoot;
  let classe;
  let eleves;

  const assigned = () => app.browser.execute(() => window.__assigned ?? []);

  before(async () => {
    const dir = scratchDir('long-names');
    const csv = path.join(dir, 'eleves.csv');
    writeFileSync(csv, CSV);
    app = await App.launch();
    await app.use('main');
    shoot = await app.invoke('create_shoot', { parentDir: dir, ecoleNom: 'Ecole' });
    await app.invoke('commit_import', { filePath: csv, mapping: MAPPING });
    [classe] = await app.invoke('list_classes');
    await app.invoke('set_classe_active', { classeId: classe.id });
    eleves = await app.invoke('list_eleves', { classeId: classe.id });
    await app.browser.execute(() => {
      window.__assigned = [];
      window.__velmoraSubscribe((name, text) => {
        const event = JSON.parse(text);
        if (name !== 'capture-event' || event.type === 'PhotoCapturing') return;
        // Until the watched folder appears, each scan reports it missing.
        if (event.type === 'Error' && event.message.startsWith('Impossible de lire ')) window.__missing = true;
        else window.__assigned.push(event);
      });
    });
  });
  after(async () => {
    await app?.quit();
  });

  test('each pupil is photographed, exported and on the sheet under a name that fits', async () => {
    // The folder appears once a scan has reported it missing: the loop's
    // first listing is then behind it however late its thread started, so the
    // first photo is new (one written before that listing never is).
    const watched = path.join(scratchDir('long-names-drop'), 'watched');
    assert.equal(await app.invoke('start_complement_watching', { folder: watched }), null);
    await waitFor(() => app.browser.execute(() => window.__missing === true),
      { message: 'a scan of the missing folder' });
    mkdirSync(watched);
    for (const [i, eleve] of eleves.entries()) {
      await app.invoke('set_eleve_courant', { eleveId: eleve.id });
      writeFileSync(path.join(watched, `IMG_${i}.jpg`), PHOTO);
      await waitFor(async () => (await assigned()).length > i,
        { message: `the photo of pupil ${i + 1}` });
    }
    assert.equal(await app.invoke('stop_tethering'), null);
    const events = (await assigned()).filter((e) => e.type !== 'TetheringStopped');
    assert.deepEqual(events.map((e) => e.type), eleves.map(() => 'PhotoAssigned'));

    // Four files of their own in one class folder, each name within the limit.
    const folder = path.join(shoot.folder, 'eleves', 'C'.repeat(251));
    const filed = readdirSync(folder);
    assert.equal(filed.length, 4);
    for (const name of filed) assert.ok(Buffer.byteLength(name) <= MAX_NAME_BYTES, name);
    for (const eleve of await app.invoke('list_eleves', { classeId: classe.id })) {
      assert.ok(readFileSync(path.join(shoot.folder, eleve.photoPath)).equals(PHOTO), eleve.photoPath);
    }

    const dest = scratchDir('long-names-export');
    const summary = await app.invoke('export_classe',
      { template: '[Nom]_[Prenom]', quality: 'both', destFolder: dest });
    assert.equal(summary.totalExported, 4);
    assert.deepEqual(summary.errors, []);
    // The three Latin names meet after the cut: " (n)" takes the place of
    // their last letters.
    const expected = [`${'a'.repeat(247)} (2).jpg`, `${'a'.repeat(247)} (3).jpg`, `${'a'.repeat(251)}.jpg`,
      `${'α'.repeat(125)}.jpg`];
    for (const quality of ['hd', 'ld']) {
      assert.deepEqual(readdirSync(path.join(dest, quality, 'C'.repeat(251))).sort(), expected, quality);
    }

    const sheets = await app.invoke('export_pdf_classe', { destFolder: dest });
    assert.deepEqual(sheets.classesWritten, [`${CLASSE} (4 photo(s), 1 page(s))`]);
    assert.deepEqual(readdirSync(path.join(dest, 'pdf')), [`${'C'.repeat(251)}.pdf`]);
  });
});
