// The exports in the real program: a shoot with two classes whose pupils have
// camera photos, a class exported as HD and LD files into a chosen folder,
// and the school's contact sheets, one PDF per class.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { App, env, scratchDir } from '../lib/harness.mjs';

const run = promisify(execFile);

const CSV = [
  'Nom,Prénom,Classe',
  'Martin,Alice,CM1',
  'Durand,Bruno,CM1',
  'Petit,Chloé,CM1',
  // Direction marks, as a name pasted from a right-to-left document brings.
  'Roux,\u200FDan\u200E,CM2',
  'Blanc,Eva,CM2',
  '',
].join('\n');
const MAPPING = { nom: 0, prenom: 1, classe: 2, dateNaissance: null, ine: null, sexe: null, skipFirstRow: true };
// 12-megapixel camera photos, one of them stored turned (EXIF orientation 6).
const PHOTOS = {
  'Martin Alice': 'exif-py__Xiaomi_Mi_9T_KeyError.jpg',
  'Durand Bruno': 'exif-py__Olympus_E-P3_42_IndexError.jpg',
  'Petit Chloé': 'exif-orientation-examples__Portrait_6.jpg',
  'Roux \u200FDan\u200E': 'exif-orientation-examples__Landscape_1.jpg',
};
const HD_CAP = 0.5 * 1024 * 1024;
const LD_BOX = { width: 600, height: 800 };

// Width and height from a JPEG's frame header.
function jpegSize(file) {
  const b = readFileSync(file);
  let i = 2;
  while (i + 9 < b.length) {
    const marker = b[i + 1];
    const length = b.readUInt16BE(i + 2);
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
      return { height: b.readUInt16BE(i + 5), width: b.readUInt16BE(i + 7) };
    }
    i += 2 + length;
  }
  throw new Error(`no frame header in ${file}`);
}

describe('exports', { timeout: 300000 }, () => {
  let app;
  let shoot;
  let classes;

  before(async () => {
    app = await App.launch();
    const dir = scratchDir('export');
    const csv = path.join(dir, 'liste.csv');
    writeFileSync(csv, CSV);
    await app.invoke('save_settings', {
      settings: {
        autoAdvanceEnabled: false, autoAdvanceDelaySecs: 1, exportHdMaxSizeMb: HD_CAP / 1048576,
        exportLdMaxWidth: LD_BOX.width, exportLdMaxHeight: LD_BOX.height,
      },
    });
    shoot = await app.invoke('create_shoot', { parentDir: dir, ecoleNom: 'École du Port' });
    await app.invoke('commit_import', { filePath: csv, mapping: MAPPING });
    classes = await app.invoke('list_classes');
    // The photos are filed as the capture files them, and recorded in the
    // shoot's database through SQLite itself.
    const corpus = path.join(env.sourceDir, '..', 'shared', 'corpus', 'images');
    const updates = [];
    for (const classe of classes) {
      for (const eleve of await app.invoke('list_eleves', { classeId: classe.id })) {
        const source = PHOTOS[`${eleve.nom} ${eleve.prenom}`];
        if (!source) continue;
        const rel = `eleves/${classe.nom}/${eleve.nom}_${eleve.prenom}.jpg`;
        mkdirSync(path.join(shoot.folder, 'eleves', classe.nom), { recursive: true });
        copyFileSync(path.join(corpus, source), path.join(shoot.folder, rel));
        updates.push([rel, eleve.id]);
      }
    }
    const script = 'import sqlite3, sys, json\n' +
      'c = sqlite3.connect(sys.argv[1], timeout=5)\n' +
      'for rel, id in json.loads(sys.argv[2]):\n' +
      '    c.execute("UPDATE eleve SET photo_path = ?, preview_path = ?, photo_assigned_at = datetime(\'now\') WHERE id = ?", (rel, rel, id))\n' +
      'c.commit()\n';
    await run('python3', ['-c', script, path.join(shoot.folder, 'shoot.db'), JSON.stringify(updates)]);
  });
  after(async () => {
    await app?.quit();
  });

  test('a class in both qualities into a chosen folder', async () => {
    const cm1 = classes.find((c) => c.nom === 'CM1');
    await app.invoke('set_classe_active', { classeId: cm1.id });
    const dest = path.join(scratchDir('export-dest'), 'livraison');
    // The summary as the page receives it, keys in their order (WebDriver's
    // own copy of a value does not keep it).
    const text = await app.browser.execute(async (to) => JSON.stringify(await window.velmora.invoke(
      'export_classe', { template: '[Nom]_[Prenom]', quality: 'both', destFolder: to })), dest);
    assert.equal(text, '{"totalExported":3,"identifiantFallbacks":["Bruno Durand","Alice Martin","Chloé Petit"],"errors":[]}');
    const summary = JSON.parse(text);
    assert.deepEqual(summary, {
      totalExported: 3,
      identifiantFallbacks: ['Bruno Durand', 'Alice Martin', 'Chloé Petit'],
      errors: [],
    });
    const names = ['Durand_Bruno.jpg', 'Martin_Alice.jpg', 'Petit_Chloé.jpg'];
    for (const quality of ['hd', 'ld']) {
      assert.deepEqual(readdirSync(path.join(dest, quality, 'CM1')).sort(), names);
    }
    for (const name of names) {
      const hd = path.join(dest, 'hd', 'CM1', name);
      assert.ok(statSync(hd).size <= HD_CAP, `${name}: ${statSync(hd).size} bytes`);
      const ld = jpegSize(path.join(dest, 'ld', 'CM1', name));
      assert.ok(ld.width <= LD_BOX.width && ld.height <= LD_BOX.height, `${name}: ${ld.width}x${ld.height}`);
      assert.ok(ld.width === LD_BOX.width || ld.height === LD_BOX.height, `${name} fills the box`);
    }
    // The turned photo comes out upright: 3000 x 4000 in a 600 x 800 box.
    assert.deepEqual(jpegSize(path.join(dest, 'ld', 'CM1', 'Martin_Alice.jpg')), { width: 600, height: 800 });
  });

  test('the school\'s contact sheets, one PDF per class', async () => {
    const summary = await app.invoke('export_pdf_ecole', { destFolder: null });
    assert.deepEqual(summary, {
      classesWritten: ['CM1 (3 photo(s), 1 page(s))', 'CM2 (1 photo(s), 1 page(s))'],
      classesSkipped: [],
      errors: [],
    });
    const folder = path.join(shoot.folder, 'export', 'pdf');
    assert.deepEqual(readdirSync(folder).sort(), ['CM1.pdf', 'CM2.pdf']);
    for (const [file, photos] of [['CM1.pdf', 3], ['CM2.pdf', 1]]) {
      const { stdout: info } = await run('pdfinfo', [path.join(folder, file)]);
      assert.match(info, /Pages:\s+1\n/);
      const { stdout: images } = await run('pdfimages', ['-list', path.join(folder, file)]);
      assert.equal(images.trim().split('\n').length - 2, photos);
    }
    // The marks show nothing on the sheet.
    const { stdout: text } = await run('pdftotext', [path.join(folder, 'CM2.pdf'), '-']);
    assert.match(text, /^Dan Roux$/m, text);
  });

  test('a command sent while a run goes on is answered, and the run completes', async () => {
    const pending = app.browser.execute(() => {
      window.__exported = window.velmora.invoke('export_ecole', { template: '[Nom]', quality: 'hd', destFolder: null });
      return true;
    });
    await pending;
    const classesAfter = await app.invoke('list_classes');
    assert.equal(classesAfter.length, 2);
    const summary = await app.browser.execute(() => window.__exported);
    assert.equal(summary.totalExported, 4);
    assert.ok(existsSync(path.join(shoot.folder, 'export', 'hd', 'CM2', 'Roux.jpg')));
  });

  test('a quality in upper case is an argument that cannot be read', async () => {
    const reply = await app.tryInvoke('export_eleve', { template: '[Nom]', quality: 'HD', destFolder: null });
    assert.deepEqual(reply, {
      ok: false,
      failure: 'invalid args `quality` for command `export_eleve`: unknown variant `HD`, expected one of `hd`, `ld`, `both`',
    });
  });
});
