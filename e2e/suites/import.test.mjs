// Importing a pupil list through the wizard window of the real program, then
// reading the classes and pupils back from the core.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  App, answerFileChooser, buttonByText, createShootThroughHome, focusWindow, pageText, pressKeys,
  scratchDir, waitFor, waitForText,
} from '../lib/harness.mjs';

const CSV = [
  'Prénom,Nom,Classe,INE,Sexe',
  'Alice,Martin,CM1,111A,F',
  'Bruno,Durand,CM1,,M',
  'Chloé,Petit,CM2,222B,F',
  'Dan,Sansclasse,,,',
  '',
].join('\r\n');

describe('import wizard', { timeout: 240000 }, () => {
  let app;
  let browser;
  let csvPath;

  before(async () => {
    const dir = scratchDir('import');
    csvPath = path.join(dir, 'eleves.csv');
    writeFileSync(csvPath, CSV);
    app = await App.launch();
    browser = app.browser;
    await createShootThroughHome(app, dir, 'Ecole Import');
  });
  after(async () => {
    await app?.quit();
  });

  test('a CSV imported through the wizard is in the shoot', async () => {
    const main = await app.xWindow('Velmora');
    await focusWindow(main);
    await pressKeys('ctrl+i');
    await app.use('import-wizard');
    await waitForText(browser, 'Importer la liste d\'élèves');
    await app.xWindow('Importer des élèves');

    const dialog = await app.expectNewWindow(() => buttonByText(browser, 'Choisir un fichier…').click());
    await answerFileChooser(dialog, csvPath);
    await waitForText(browser, 'élève(s) seront importés.');
    const mapping = await pageText(browser);
    // The announced count is what the import inserts: the row without class is
    // shown with its problem and not counted.
    assert.ok(mapping.includes('3 élève(s) seront importés.'), mapping);
    assert.ok(mapping.includes('1 ligne(s) incomplète(s)'), mapping);
    assert.ok(mapping.includes('Classe manquante (ligne ignorée à l\'import)'), mapping);
    await app.screenshot('import-mapping');

    const importButton = await buttonByText(browser, 'Importer');
    assert.ok(await importButton.isEnabled(), 'headings were recognised');
    await importButton.click();
    await waitForText(browser, 'Import terminé : 3 élève(s) dans 2 classe(s).');
    // The window fits itself to the result line, narrower, and centres again.
    await app.xWindowCentred('Importer des élèves', (at) => at.width === 420);
    await app.screenshot('import-done');
    await app.nativeClick(await buttonByText(browser, 'Continuer'), 'Importer des élèves');
    await waitFor(async () => !(await app.windowLabels()).includes('import-wizard'),
      { message: 'the wizard window to close' });

    await app.use('main');
    const classes = await app.invoke('list_classes');
    assert.deepEqual(classes.map((c) => [c.nom, c.totalEleves, c.elevesAvecPhoto]).sort(),
      [['CM1', 2, 0], ['CM2', 1, 0]]);
    const cm1 = classes.find((c) => c.nom === 'CM1');
    const eleves = await app.invoke('list_eleves', { classeId: cm1.id });
    assert.deepEqual(eleves.map((e) => [e.nom, e.prenom, e.classeNom, e.numeroIne, e.sexe]),
      [['Durand', 'Bruno', 'CM1', null, 'M'], ['Martin', 'Alice', 'CM1', '111A', 'F']]);
    const cm2 = await app.invoke('list_eleves', { classeId: classes.find((c) => c.nom === 'CM2').id });
    assert.deepEqual(cm2.map((e) => [e.nom, e.prenom]), [['Petit', 'Chloé']]);
  });
});
