// The capture workspace in the real program: a shoot with an imported list is
// opened from the home, photos arrive through the folder-watching mode, and
// the pupil list, the keyboard, the absent button, the context menu with its
// confirmation, the quality grid, the brightness and the pupil forms are used
// as a photographer does.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import {
  App, STATE_TIMEOUT, answerFileChooser, buttonByText, elementText, focusWindow,
  openShootThroughHome, pageText, pressKeys, scratchDir, sleep, typeText, waitCurrentPupil, waitFor,
  waitForText, webViewOrigin, windowName, xdotool,
} from '../lib/harness.mjs';

const run = promisify(execFile);

// CM1 in the core's order: Bernard Hugo, Durand Bruno, Martin Alice, Petit Chloé.
const CSV = [
  'Nom,Prénom,Classe,Sexe',
  'Martin,Alice,CM1,F',
  'Durand,Bruno,CM1,M',
  'Petit,Chloé,CM1,F',
  'Bernard,Hugo,CM1,M',
  'Roux,Dan,CM2,M',
  '',
].join('\n');
const MAPPING = { nom: 0, prenom: 1, classe: 2, dateNaissance: null, ine: null, sexe: 3, skipFirstRow: true };
const SETTINGS = {
  autoAdvanceEnabled: true, autoAdvanceDelaySecs: 1, exportHdMaxSizeMb: 5, exportLdMaxWidth: 600,
  exportLdMaxHeight: 800,
};

describe('capture workspace', { timeout: 300000 }, () => {
  let app;
  let browser;
  let dir;
  let shoot;
  let watched;
  let photo;
  let mainX;

  const text = (selector) => elementText(browser, selector);
  const currentName = () => text('.current-name');
  const waitCurrent = (name) => waitCurrentPupil(browser, name);
  const rows = () => browser.execute(() => [...document.querySelectorAll('.list .row')].map((r) => ({
    name: r.querySelector('.row-name').textContent.trim(),
    photo: r.querySelector('mat-pseudo-checkbox').classList.contains('mat-pseudo-checkbox-checked'),
    absent: r.classList.contains('absent'),
    current: r.classList.contains('current'),
  })));
  const eleves = async () => {
    const classes = await app.invoke('list_classes');
    return app.invoke('list_eleves', { classeId: classes.find((c) => c.nom === 'CM1').id });
  };
  const state = () => browser.execute(() => ({ active: document.activeElement?.id ?? '' }));

  // Types as the user does, through the X server: WebDriver's own typing loses
  // capitals and accents in this engine. The keys take another road than
  // WebDriver's commands, so the next command waits for them to have landed.
  async function fill(input, value) {
    await focusWindow(mainX);
    await input.click();
    await pressKeys('ctrl+a');
    await typeText(value);
    await waitFor(async () => (await input.getValue()) === value, { message: `"${value}" typed` });
  }

  // Right-clicks a list row with the real pointer (WebDriver's right click
  // also sends a left click here), then picks the pop-up's entry by position.
  async function contextMenu(name, pick) {
    const row = await browser.$(`//button[contains(@class,"row")][.//span[normalize-space(.)="${name}"]]`);
    await row.waitForExist({ timeout: STATE_TIMEOUT });
    const before = await currentName();
    await focusWindow(mainX);
    const origin = await webViewOrigin(app);
    const at = await browser.execute((el) => {
      el.scrollIntoView({ block: 'center' });
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, row);
    await app.chooseFromPopupMenu(async () => {
      await xdotool('mousemove', '--sync', String(origin.x + Math.round(at.x)), String(origin.y + Math.round(at.y)));
      await xdotool('click', '3');
    }, pick, {
      whileShown: async () => assert.equal(await currentName(), before, 'a right click does not jump'),
    });
  }

  before(async () => {
    dir = scratchDir('workspace');
    const csv = path.join(dir, 'eleves.csv');
    writeFileSync(csv, CSV);
    watched = path.join(dir, 'depot');
    mkdirSync(watched);
    photo = path.join(dir, 'portrait.jpg');
    await run('convert', ['-size', '600x800', 'gradient:#f5d0a9-#6b4a3a', '-fill', '#2b2b2b',
      '-draw', 'ellipse 300,330 130,170 0,360', '-fill', '#3f6fb5', '-draw', 'rectangle 120,560 480,800',
      '-quality', '90', photo]);

    app = await App.launch();
    browser = app.browser;
    mainX = await app.xWindow('Velmora');
    // The shoot is made and filled through the core, then left on another
    // class with its first pupil marked absent, and opened from the home.
    await app.invoke('save_settings', { settings: SETTINGS });
    shoot = await app.invoke('create_shoot', { parentDir: dir, ecoleNom: 'Ecole des Tilleuls' });
    await app.invoke('commit_import', { filePath: csv, mapping: MAPPING });
    const [cm1, cm2] = await app.invoke('list_classes');
    const first = (await app.invoke('list_eleves', { classeId: cm1.id }))[0];
    await app.invoke('mark_eleve_absent', { eleveId: first.id });
    await app.invoke('set_classe_active', { classeId: cm2.id });

    await openShootThroughHome(app, shoot.folder);
  });
  after(async () => {
    await app?.quit();
  });

  test('opening selects the first class at its first pupil without a photo', async () => {
    await waitCurrent('Bruno Durand (M)');
    assert.equal(await text('.current-classe'), 'CM1');
    assert.equal(await text('.classe-field .mat-mdc-select-value'), 'CM1 (1/4)');
    assert.equal(await text('.list-title'), 'Liste des élèves 1/4');
    assert.deepEqual((await rows()).map((r) => [r.name, r.photo, r.absent, r.current]), [
      ['Hugo Bernard', true, true, false],
      ['Bruno Durand', false, false, true],
      ['Alice Martin', false, false, false],
      ['Chloé Petit', false, false, false],
    ]);
    assert.equal(await text('.connection'), 'Tethering arrêté.');
    assert.equal(await text('.photo-box'), 'Pas encore de photo');
  });

  test('a photo dropped into the watched folder is filed, shown and counted, then the next pupil comes', async () => {
    const chooser = await app.expectNewWindow(() => buttonByText(browser, 'Utiliser un dossier…').click());
    await answerFileChooser(chooser, watched);
    await waitFor(async () => (await text('.connection')) === `Surveillance du dossier : ${watched}`,
      { message: 'the watched folder on the connection line' });
    assert.equal(await text('.stop-button'), "Arrêter l'écoute");

    copyFileSync(photo, path.join(watched, 'IMG_0001.jpg'));
    const bruno = (await eleves()).find((e) => e.prenom === 'Bruno');
    await waitFor(async () => (await eleves()).find((e) => e.id === bruno.id).photoPath,
      { message: 'the photo filed under Bruno' });
    // The box shows the filed photo through the asset scheme, the list and the counter follow.
    await waitFor(() => browser.execute(() => {
      const img = document.querySelector('.photo-box img');
      return img?.complete && img.naturalWidth === 600 ? img.getAttribute('src') : null;
    }), { message: 'the photo in the box' }).then((src) => {
      assert.match(src, /^asset:\/\/localhost\/.*Durand.*\.jpg\?t=\d+$/);
    });
    assert.equal(await currentName(), 'Bruno Durand (M)', 'the photo shows under its pupil first');
    await waitFor(async () => (await text('.list-title')) === 'Liste des élèves 2/4', { message: 'the counter' });
    assert.equal(await text('.classe-field .mat-mdc-select-value'), 'CM1 (2/4)');
    assert.ok((await rows()).find((r) => r.name === 'Bruno Durand').photo);
    // Automatic advance, one second after the photo.
    await waitCurrent('Alice Martin (F)');
    const logs = await browser.execute(() => window.__velmoraPage.logs().map((e) => e.message));
    assert.ok(logs.includes('Photo assignée : Bruno Durand'), logs.join(' | '));

    await buttonByText(browser, "Arrêter l'écoute").click();
    await waitFor(async () => (await text('.connection')) === 'Tethering arrêté.',
      { message: 'the stop' });
    assert.ok((await browser.execute(() => window.__velmoraPage.logs().map((e) => e.message)))
      .includes('Écoute arrêtée.'));
  });

  test('arrow keys and Enter move the current pupil, and do nothing in the search field', async () => {
    await browser.$('//button[contains(@class,"row")][.//span[normalize-space(.)="Bruno Durand"]]').click();
    await waitCurrent('Bruno Durand (M)');
    await browser.execute(() => document.activeElement?.blur());
    await browser.keys('ArrowRight');
    await waitCurrent('Alice Martin (F)');
    await browser.keys('Enter');
    await waitCurrent('Chloé Petit (F)');
    await browser.keys('ArrowLeft');
    await waitCurrent('Alice Martin (F)');

    const search = await browser.$('#search-input');
    await search.click();
    await browser.keys(['ArrowRight', 'Enter', 'ArrowLeft']);
    // The keys have reached the field (the driver waits for that); a move
    // they wrongly made would show within this time.
    await sleep(600);
    assert.equal(await currentName(), 'Alice Martin (F)');
    assert.equal((await state()).active, 'search-input');
    await browser.execute(() => document.activeElement?.blur());
  });

  test('the absent button marks the pupil and moves on', async () => {
    await waitCurrent('Alice Martin (F)');
    assert.equal(await text('.absent-button'), 'Absent');
    await buttonByText(browser, 'Absent').click();
    await waitCurrent('Chloé Petit (F)');
    const alice = (await rows()).find((r) => r.name === 'Alice Martin');
    assert.ok(alice.absent && alice.photo, JSON.stringify(alice));
    assert.equal((await eleves()).find((e) => e.prenom === 'Alice').isAbsent, true);
  });

  test('a brightness change is stored and the photo filter follows', async () => {
    const withPhoto = (await eleves()).find((e) => e.prenom === 'Bruno').photoPath ? 'Bruno Durand' : 'Hugo Bernard';
    await browser.$(`//button[contains(@class,"row")][.//span[normalize-space(.)="${withPhoto}"]]`).click();
    await waitFor(() => browser.execute(() => document.querySelector('.photo-box img')?.complete),
      { message: 'the photo' });
    assert.equal(await text('label[for=brightness-slider]'), 'Luminosité de cette photo : Normal');
    await browser.execute(() => document.querySelector('#brightness-slider').focus());
    // Three presses in a row: each is a release, stored while the next one comes.
    for (let i = 0; i < 3; i++) await browser.keys('ArrowRight');
    await waitFor(async () => (await text('label[for=brightness-slider]')) === 'Luminosité de cette photo : Clair (+30)',
      { message: 'the label at +30' });
    const [first, last] = withPhoto.split(' ');
    await waitFor(async () => (await eleves()).find((e) => e.prenom === first && e.nom === last).photoBrightness === 30,
      { message: 'the brightness stored' });
    const filter = await browser.execute(() => ({
      intercepts: [...document.querySelectorAll('#eleve-brightness-filter feComponentTransfer > *')]
        .map((f) => [f.tagName, f.getAttribute('type'), f.getAttribute('slope'), f.getAttribute('intercept')]),
      space: document.querySelector('#eleve-brightness-filter').getAttribute('color-interpolation-filters'),
      css: getComputedStyle(document.querySelector('.photo-box img')).filter,
    }));
    assert.deepEqual(filter.intercepts, ['feFuncR', 'feFuncG', 'feFuncB'].map((f) => [f, 'linear', '1', String(30 / 255)]));
    assert.equal(filter.space, 'sRGB');
    assert.match(filter.css, /url\(.*#eleve-brightness-filter.*\)/);
    await browser.execute(() => document.activeElement?.blur());
    await app.screenshot('workspace-capture-photo');
  });

  test('the quality grid shows each pupil\'s state and a tile jumps to the pupil', async () => {
    await buttonByText(browser, 'Contrôle qualité').click();
    await waitFor(() => browser.$('app-quality-grid .tile').isExisting(), { message: 'the grid' });
    const tiles = await browser.execute(() => [...document.querySelectorAll('.tile')].map((t) => ({
      name: t.querySelector('.name').textContent.trim(),
      status: t.classList[1],
      tag: t.querySelector('.tag-absent')?.textContent ?? null,
      placeholder: t.querySelector('.placeholder')?.textContent ?? null,
      border: getComputedStyle(t).borderStyle,
      opacity: getComputedStyle(t).opacity,
    })));
    const bruno = (await eleves()).find((e) => e.prenom === 'Bruno').photoPath ? 'fait' : 'pas-encore';
    assert.deepEqual(tiles.map((t) => [t.name, t.status, t.tag]), [
      ['Hugo Bernard', 'absent', 'absent'],
      ['Bruno Durand', bruno, null],
      ['Alice Martin', 'absent', 'absent'],
      ['Chloé Petit', 'pas-encore', null],
    ]);
    assert.equal(tiles[0].border, 'dashed');
    assert.equal(tiles[3].placeholder, 'Pas encore de photo');
    assert.equal(tiles[3].opacity, '0.6');
    // Tiles with a preview are drawn at their shown size.
    await waitFor(() => browser.execute(() => [...document.querySelectorAll('.tile canvas')]
      .every((c) => c.classList.contains('ready') && c.width > 0 && c.width <= 2 * c.clientWidth)),
      { message: 'the thumbnails drawn' });
    await buttonByText(browser, 'Vue capture').isExisting();
    await app.screenshot('workspace-quality-grid');

    await browser.$('//button[contains(@class,"tile")][.//span[normalize-space(.)="Chloé Petit"]]').click();
    await waitCurrent('Chloé Petit (F)');
    assert.ok(await buttonByText(browser, 'Contrôle qualité').isExisting(), 'back to the capture view');
  });

  test('the add and edit forms change the list', async () => {
    await contextMenu('Chloé Petit', 1);
    const form = await browser.$('app-add-student');
    await form.waitForExist({ timeout: STATE_TIMEOUT });
    // Nothing typed: the button waits, and a field left empty says why.
    assert.equal(await form.$('button.submit').isEnabled(), false);
    await form.$('input[placeholder="Nom *"]').click();
    await form.$('input[placeholder="Prénom *"]').click();
    await waitFor(async () => (await form.getText()).includes('Le nom est obligatoire.'), { message: 'the rule' });
    await fill(form.$('input[placeholder="Nom *"]'), 'Lefèvre');
    await fill(form.$('input[placeholder="Prénom *"]'), 'Zoé');
    await form.$('button.submit').click();
    await waitFor(async () => (await rows()).some((r) => r.name === 'Zoé Lefèvre'), { message: 'the new row' });
    assert.equal(await browser.$('app-add-student').isExisting(), false);
    assert.equal(await text('.list-title'), `Liste des élèves ${(await app.invoke('list_classes'))[0].elevesAvecPhoto}/5`);

    await contextMenu('Zoé Lefèvre', 2);
    const edit = await browser.$('app-edit-student');
    await edit.waitForExist({ timeout: STATE_TIMEOUT });
    assert.equal(await edit.$('input[placeholder="Nom *"]').getValue(), 'Lefèvre');
    await fill(edit.$('input[placeholder="Nom *"]'), 'Lefort');
    await fill(edit.$('input[placeholder="Numéro INE"]'), '123456789AB');
    await edit.$('select').selectByAttribute('value', 'F');
    await app.screenshot('workspace-edit-form');
    await edit.$('button.submit').click();
    await waitFor(async () => (await rows()).some((r) => r.name === 'Zoé Lefort'), { message: 'the edited row' });
    const zoe = (await eleves()).find((e) => e.prenom === 'Zoé');
    assert.deepEqual([zoe.nom, zoe.numeroIne, zoe.sexe, zoe.dateNaissance], ['Lefort', '123456789AB', 'F', null]);
  });

  test('deleting from the context menu asks for confirmation first', async () => {
    const ask = async () => {
      const dialog = await app.expectNewWindow(() => contextMenu('Zoé Lefort', 4));
      assert.equal(await windowName(dialog), 'Confirmation de suppression');
      await focusWindow(dialog);
      return dialog;
    };
    const refused = await ask();
    await pressKeys('Escape');
    await waitFor(async () => !(await app.xWindows()).some((w) => w.id === refused),
      { message: 'the confirmation to close' });
    // A deletion wrongly made on the refusal would show within this time.
    await sleep(500);
    assert.ok((await rows()).some((r) => r.name === 'Zoé Lefort'), 'No keeps the pupil');
    assert.ok((await eleves()).some((e) => e.prenom === 'Zoé'), 'No keeps the pupil');
    await ask();
    await pressKeys('alt+y');
    await waitFor(async () => !(await rows()).some((r) => r.name === 'Zoé Lefort'), { message: 'the row gone' });
    assert.equal((await eleves()).some((e) => e.prenom === 'Zoé'), false);
  });

  test('at 900 px or less the three blocks stand in one column', async () => {
    await browser.$('//button[contains(@class,"row")][.//span[normalize-space(.)="Bruno Durand"]]').click();
    await app.bridge({ op: 'window.setSize', width: 860, height: 1000 });
    await waitFor(() => browser.execute(() => window.innerWidth <= 900), { message: 'the narrow window' });
    const layout = await browser.execute(() => {
      const columns = getComputedStyle(document.querySelector('.columns')).gridTemplateColumns.split(' ');
      const tops = ['.navigation', '.photo-column', '.list-column']
        .map((s) => document.querySelector(s).getBoundingClientRect().top);
      return { columns: columns.length, tops };
    });
    assert.equal(layout.columns, 1);
    assert.ok(layout.tops[0] < layout.tops[1] && layout.tops[1] < layout.tops[2], JSON.stringify(layout));
    await app.screenshot('workspace-one-column');
  });
});
