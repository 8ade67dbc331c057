// The export windows in the real program: a class exported in both qualities
// into a folder chosen through the native chooser, the school's contact
// sheets, and a window that stays while its export runs.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import {
  App, answerFileChooser, buttonByText, chooseMenuEntry, createShootThroughHome, focusWindow,
  pageText, pressKeys, recordPhoto, scratchDir, sleep, waitFor, waitForText,
} from '../lib/harness.mjs';

const run = promisify(execFile);

const CSV = [
  'Nom,Prénom,Classe,INE',
  'Durand,Bruno,CM1,',
  'Martin,Alice,CM1,111A',
  'Petit,Léo,CM1,222B',
  'Bernard,Chloé,CM2,333C',
  'Roux,Zoé,CE2,444D',
  '',
].join('\n');
const MAPPING = {
  nom: 0, prenom: 1, classe: 2, dateNaissance: null, ine: 3, sexe: null, skipFirstRow: true,
};

async function makeJpeg(file, { width, height, noise = false }) {
  const source = noise ? ['xc:gray', '+noise', 'Random'] : ['gradient:#4a90d9-#f5d76e'];
  await run('convert', ['-size', `${width}x${height}`, ...source, '-quality', '92', file],
    { timeout: 60000 });
}

describe('export windows', { timeout: 300000 }, () => {
  let app;
  let browser;
  let shoot;
  let mainX;
  const pupils = new Map();  // "Nom Prénom" -> Eleve
  const classes = new Map();  // nom -> Classe

  // Files a copy of `file` as the pupil's photo.
  async function givePhoto(name, file) {
    const eleve = pupils.get(name);
    const relative = path.join('eleves', eleve.classeNom, `${name}.jpg`);
    mkdirSync(path.join(shoot, 'eleves', eleve.classeNom), { recursive: true });
    copyFileSync(file, path.join(shoot, relative));
    await recordPhoto(shoot, eleve.id, relative);
  }

  const summaryLines = () => browser.execute(() =>
    [...document.querySelectorAll('.summary p, .summary li')].map((e) => e.textContent.trim()));

  before(async () => {
    const dir = scratchDir('export');
    app = await App.launch();
    browser = app.browser;
    shoot = await createShootThroughHome(app, dir, 'Ecole Export');
    mainX = await app.xWindow('Velmora');

    const csv = path.join(dir, 'eleves.csv');
    writeFileSync(csv, CSV);
    await app.invoke('commit_import', { filePath: csv, mapping: MAPPING });
    for (const classe of await app.invoke('list_classes')) {
      classes.set(classe.nom, classe);
      for (const eleve of await app.invoke('list_eleves', { classeId: classe.id })) {
        pupils.set(`${eleve.nom} ${eleve.prenom}`, eleve);
      }
    }
    const portrait = path.join(dir, 'portrait.jpg');
    const landscape = path.join(dir, 'landscape.jpg');
    await makeJpeg(portrait, { width: 900, height: 1200 });
    await makeJpeg(landscape, { width: 1200, height: 900 });
    await givePhoto('Durand Bruno', portrait);
    await givePhoto('Martin Alice', landscape);
    await givePhoto('Bernard Chloé', portrait);
    // A photo that cannot be decoded: one failed pupil in the summaries.
    const broken = path.join('eleves', 'CM1', 'Petit Léo.jpg');
    writeFileSync(path.join(shoot, broken), 'pas une image');
    await recordPhoto(shoot, pupils.get('Petit Léo').id, broken);
    // Roux Zoé has no photo: CE2 has none to lay out.
    await app.invoke('set_classe_active', { classeId: classes.get('CM1').id });
  });
  after(async () => {
    await app?.quit();
  });

  test('a class in both qualities, into a folder chosen in the native chooser', async () => {
    const dest = scratchDir('sortie');
    await chooseMenuEntry(app, 'Exporter', 'Exporter la classe…');
    await app.use('export-classe-window');
    await waitForText(browser, 'Exporter la classe active');
    const title = 'Exporter la classe';
    await app.xWindow(title);

    const dialog = await app.expectNewWindow(() => buttonByText(browser, 'Choisir un dossier…').click());
    await answerFileChooser(dialog, dest);
    await waitForText(browser, dest);
    await browser.$('//mat-radio-button[normalize-space(.)="HD + LD"]//input').click();
    assert.ok((await pageText(browser)).includes('Aperçu : Durand - Marie.jpg'));

    await buttonByText(browser, 'Exporter').click();
    await waitForText(browser, 'photo(s) exportée(s)', { timeout: 60000 });
    const lines = await summaryLines();
    assert.equal(lines[0], '2 photo(s) exportée(s) (HD + LD).');
    assert.equal(lines[1], 'Sans INE, repli sur nom/prénom pour : Bruno Durand');
    assert.equal(lines[2], 'Échec pour 1 élève(s) :');
    assert.match(lines[3], /^Léo Petit : .+/);
    assert.equal(lines.length, 4, lines.join('\n'));
    assert.equal(await browser.$('.summary .warning').getCSSProperty('color').then((c) => c.parsed.hex),
      '#e0a800');
    for (const quality of ['hd', 'ld']) {
      assert.deepEqual(readdirSync(path.join(dest, quality, 'CM1')).sort(),
        ['Durand - Bruno.jpg', 'Martin - Alice.jpg'], quality);
    }
    await app.screenshot('export-classe-summary');
  });

  test("the school's contact sheets: one PDF per class with photos", async () => {
    await app.use('main');
    await focusWindow(mainX);
    await pressKeys('ctrl+p');
    await app.use('export-pdf-ecole-window');
    await waitForText(browser, 'Exporter le trombinoscope PDF de toutes les classes');
    await app.xWindow('Exporter le trombinoscope (école)');

    await buttonByText(browser, 'Exporter').click();
    await waitForText(browser, 'page(s)', { timeout: 60000 });
    const lines = await summaryLines();
    // Written classes first, then the skipped one, then the failures.
    assert.deepEqual(lines.slice(0, 4), [
      'CM1 (2 photo(s), 1 page(s))',
      'CM2 (1 photo(s), 1 page(s))',
      'CE2 : aucune photo',
      'Échec pour 1 élève(s) :',
    ]);
    assert.match(lines[4], /^Léo Petit \(CM1\) : .+/);
    assert.equal(lines.length, 5, lines.join('\n'));
    const pdfDir = path.join(shoot, 'export', 'pdf');
    assert.deepEqual(readdirSync(pdfDir).sort(), ['CM1.pdf', 'CM2.pdf']);
    for (const file of readdirSync(pdfDir)) {
      assert.equal(readFileSync(path.join(pdfDir, file)).subarray(0, 5).toString(), '%PDF-', file);
    }
    await app.screenshot('export-pdf-ecole-summary');
  });

  test('the window stays while its export runs, and hides on a later request', async () => {
    // Large noisy photos under a small HD cap keep the export busy for seconds:
    // each takes many encodings to fit.
    const big = path.join(scratchDir('big'), 'big.jpg');
    await makeJpeg(big, { width: 1600, height: 2000, noise: true });
    for (const name of ['Martin Alice', 'Durand Bruno', 'Bernard Chloé', 'Roux Zoé']) {
      await givePhoto(name, big);
    }
    await app.use('main');
    const settings = await app.invoke('get_settings');
    await app.invoke('save_settings', { settings: { ...settings, exportHdMaxSizeMb: 0.5 } });
    try {
      await focusWindow(mainX);
      await pressKeys('ctrl+e');
      await app.use('export-ecole-window');
      await waitForText(browser, 'Exporter toutes les classes');
      const title = "Exporter l'école";
      const windowX = await app.xWindow(title);
      const shown = async () => (await app.xWindows()).some((w) => w.name === title);
      await browser.$('//mat-radio-button[normalize-space(.)="HD + LD"]//input').click();

      await focusWindow(windowX);
      await buttonByText(browser, 'Exporter').click();
      await waitForText(browser, 'Export en cours, ne fermez pas le logiciel…', { interval: 20 });
      await pressKeys('alt+F4');
      // The request leaves no trace the test can read (the page drops it), so
      // this time both lets it arrive and shows that nothing comes of it. A
      // request that came after the export would show below: the window
      // would hide.
      await sleep(300);
      assert.ok((await pageText(browser)).includes('Export en cours, ne fermez pas le logiciel…'),
        'the close request came while the export ran');
      assert.ok(await shown(), 'the window stays');
      assert.equal(await buttonByText(browser, 'Fermer').isEnabled(), false);
      assert.equal(await buttonByText(browser, 'Export en cours…').isEnabled(), false);
      await app.screenshot('export-ecole-busy');

      await waitForText(browser, 'photo(s) exportée(s)', { timeout: 120000 });
      assert.equal((await summaryLines())[0], '4 photo(s) exportée(s) (HD + LD).');
      // A refused request carried out once the export ended would show within this time.
      await sleep(500);
      assert.ok(await shown(), 'the refused request is not carried out afterwards');
      await focusWindow(windowX);
      await pressKeys('alt+F4');
      await waitFor(async () => !(await shown()), { message: 'the window to hide' });
      assert.ok((await app.windowLabels()).includes('export-ecole-window'), 'hidden, not destroyed');
    } finally {
      await app.use('main');
      await app.invoke('save_settings', { settings });
    }
  });
});
