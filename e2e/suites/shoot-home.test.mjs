// The shoot home in the real program: opening a folder that is no shoot,
// creating a shoot through the native folder chooser, the school menus, and
// opening another shoot from the menu's accelerator.
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  App, answerFileChooser, buttonByText, cancelFileChooser, fieldByLabel, focusWindow, pageText,
  pressKeys, scratchDir, waitFor, waitForText,
} from '../lib/harness.mjs';

describe('shoot home', { timeout: 240000 }, () => {
  let app;
  let browser;
  before(async () => {
    app = await App.launch();
    browser = app.browser;
    await app.use('main');
    await waitForText(browser, 'Créer un nouveau shoot');
  });
  after(async () => {
    await app?.quit();
  });

  test('the home before any shoot: both cards, no school menus', async () => {
    await app.screenshot('home');
    const text = await pageText(browser);
    for (const expected of ['Velmora', 'Ouvrir un shoot existant', 'Créer un nouveau shoot']) {
      assert.ok(text.includes(expected), `"${expected}" on the home`);
    }
    // Nothing typed yet: creating is not offered.
    assert.equal(await buttonByText(browser, 'Choisir le dossier parent…').isEnabled(), false);

    const menus = await waitFor(() => app.menuBar(), { message: 'the menu bar' });
    const labels = menus.map((m) => m.label);
    assert.ok(labels.includes('Application'), `menus: ${labels}`);
    assert.ok(!labels.includes('Élèves') && !labels.includes('Exporter'), `menus: ${labels}`);
    const application = menus.find((m) => m.label === 'Application').items;
    assert.deepEqual(application.slice(0, 4),
      ['Ouvrir un shoot existant…', '---', 'Réglages', 'Licences tierces…']);
  });

  test('a folder without shoot.db shows the core message, and a cancelled dialog keeps it', async () => {
    const empty = scratchDir('not-a-shoot');
    const dialog = await app.expectNewWindow(() =>
      buttonByText(browser, 'Choisir un dossier…').click());
    await answerFileChooser(dialog, empty);
    await waitForText(browser, `Ce dossier ne contient pas de shoot.db : ${empty}`);
    assert.deepEqual(readdirSync(empty), [], 'nothing is created in the folder');

    const again = await app.expectNewWindow(() =>
      buttonByText(browser, 'Choisir un dossier…').click());
    await cancelFileChooser(again);
    assert.ok((await pageText(browser)).includes(`Ce dossier ne contient pas de shoot.db : ${empty}`));
    assert.ok((await pageText(browser)).includes('Créer un nouveau shoot'), 'still on the home');
  });

  let created;
  test('creating a shoot: trimmed name, folder on disk, workspace and school menus', async () => {
    const parent = scratchDir('parent');
    await fieldByLabel(browser, "Nom de l'école").setValue('  Lycée Marie Curie  ');
    const dialog = await app.expectNewWindow(() =>
      buttonByText(browser, 'Choisir le dossier parent…').click());
    await answerFileChooser(dialog, parent);

    created = path.join(parent, 'Lycée Marie Curie');
    await waitFor(async () => !(await pageText(browser)).includes('Créer un nouveau shoot'),
      { message: 'the home to give way to the workspace' });
    const text = await pageText(browser);
    assert.ok(text.includes('Lycée Marie Curie'), 'the school name is shown');
    assert.ok(existsSync(path.join(created, 'shoot.db')), 'shoot.db in the new school folder');
    assert.ok(existsSync(path.join(created, 'eleves', 'absent', 'default.png')));

    await waitFor(async () => (await app.menuLabels()).includes('Exporter'),
      { message: 'the school menus' });
    await app.screenshot('workspace-after-create');
    const menus = await app.menuBar();
    assert.deepEqual(menus.find((m) => m.label === 'Élèves').items, ['Importer des élèves']);
    const labels = menus.map((m) => m.label);
    assert.deepEqual(labels.slice(labels.indexOf('Application')), ['Application', 'Élèves', 'Exporter']);
  });

  test('Ctrl+O opens another shoot in place of the open one; the menus stay', async () => {
    assert.ok(created, 'needs the shoot created above');
    // A second shoot made through the core; the page still shows the first.
    const otherParent = scratchDir('other');
    const other = await app.invoke('create_shoot', { parentDir: otherParent, ecoleNom: 'École Jean Moulin' });
    assert.deepEqual(other, { nom: 'École Jean Moulin', folder: path.join(otherParent, 'École Jean Moulin') });
    assert.ok(!(await pageText(browser)).includes('École Jean Moulin'));

    const menusBefore = await app.menuLabels();
    assert.ok(menusBefore.includes('Élèves'));
    const main = await app.xWindow('Velmora');
    const openFromMenu = async (folder) => {
      const dialog = await app.expectNewWindow(async () => {
        await focusWindow(main);
        await pressKeys('ctrl+o');
      });
      await answerFileChooser(dialog, folder);
    };
    await openFromMenu(other.folder);
    await waitForText(browser, 'École Jean Moulin');
    assert.ok(!(await pageText(browser)).includes('Lycée Marie Curie'), 'replaced, not added');

    await openFromMenu(created);
    await waitForText(browser, 'Lycée Marie Curie', { message: 'the first shoot again' });
    assert.ok(!(await pageText(browser)).includes('École Jean Moulin'));
    assert.deepEqual(await app.menuLabels(), menusBefore);
  });

  test('a window of another label on an unknown fragment leaves the menu bar alone', async () => {
    await app.use('main');
    const menusBefore = await app.menuLabels();
    assert.ok(menusBefore.includes('Exporter'), 'needs the school menus');
    const main = await browser.getWindowHandle();
    const created = await app.bridge({ op: 'window.create', label: 'stray', url: '/#nowhere', title: 'Égarée' });
    assert.deepEqual(created, { ok: true, value: null });
    await app.xWindow('Égarée');
    // Its page shows the main root, and has run its start-up step once that root is drawn.
    await waitFor(async () => {
      for (const handle of await browser.getWindowHandles()) {
        await browser.switchToWindow(handle);
        if (!(await browser.getUrl()).endsWith('#nowhere')) continue;
        return (await pageText(browser)).includes('Créer un nouveau shoot');
      }
      return false;
    }, { message: 'the stray window\'s page' });
    assert.equal(await browser.execute(() => window.__velmoraLabel), 'stray');
    assert.deepEqual(await app.menuLabels(), menusBefore);

    await browser.switchToWindow(main);
    await app.bridge({ op: 'window.destroy', label: 'stray' });
    await waitFor(async () => !(await app.xWindows()).some((w) => w.name === 'Égarée'),
      { message: 'the stray window to go' });
    assert.deepEqual(await app.menuLabels(), menusBefore);
  });
});
