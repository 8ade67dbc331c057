// The workspace and an export window under the real pointer and keyboard:
// xdotool moves and clicks the X pointer over the window, as a photographer's
// mouse does, with the double clicks that come by habit. WebDriver's own
// clicks are single and synthetic, and would hide what a double click does.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import {
  App, STATE_TIMEOUT, chooseMenuEntry, elementText, focusWindow, openShootThroughHome, pressKeys,
  python, recordPhoto, renderedFrames, scratchDir, sleep, waitCurrentPupil, waitFor, waitForText,
  webViewOrigin, xdotool, xdotoolShell,
} from '../lib/harness.mjs';

const run = promisify(execFile);

// CM1 in the core's order: Bernard Hugo, Durand Bruno, Martin Alice, Petit Chloé;
// CM2: Dubois-Fontaine Marie-Claire, Garnier Louis, Roux Dan.
const CSV = [
  'Nom,Prénom,Classe,Naissance',
  'Martin,Alice,CM1,2015-03-01',
  'Durand,Bruno,CM1,',
  'Petit,Chloé,CM1,17/09/2015',
  'Bernard,Hugo,CM1,',
  'Roux,Dan,CM2,',
  'Dubois-Fontaine,Marie-Claire,CM2,',
  'Garnier,Louis,CM2,',
  '',
].join('\n');
const MAPPING = { nom: 0, prenom: 1, classe: 2, dateNaissance: 3, ine: null, sexe: null, skipFirstRow: true };
const SETTINGS = {
  autoAdvanceEnabled: false, autoAdvanceDelaySecs: 3, exportHdMaxSizeMb: 5, exportLdMaxWidth: 600,
  exportLdMaxHeight: 800,
};
// Longer than any desktop's double-click time: a press after it is a new one,
// and a second click that wrongly acted would have shown by then. These
// pauses are the subject of the tests, not stand-ins for a state.
const AFTER_DOUBLE_CLICK_MS = 700;

describe('under the real pointer', { timeout: 300000 }, () => {
  let app;
  let browser;
  let shoot;
  let mainX;
  let origin;
  let photo;

  const text = (selector) => elementText(browser, selector);
  const currentName = () => text('.current-name');
  const waitCurrent = (name) => waitCurrentPupil(browser, name);
  const pupils = async (classe) => {
    const classes = await app.invoke('list_classes');
    return app.invoke('list_eleves', { classeId: classes.find((c) => c.nom === classe).id });
  };
  const pupil = async (classe, prenom) => (await pupils(classe)).find((e) => e.prenom === prenom);

  // Where the element's middle (or the point at `across` of its width) lies on the
  // screen, once scrolled into view.
  async function screenPoint(selectorOrElement, { across = 0.5, block = 'nearest' } = {}) {
    const element = typeof selectorOrElement === 'string' ? await browser.$(selectorOrElement) : selectorOrElement;
    await element.waitForExist({ timeout: STATE_TIMEOUT });
    const at = await browser.execute((el, across, block) => {
      el.scrollIntoView({ block });
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width * across, y: r.top + r.height / 2 };
    }, element, across, block);
    return { x: origin.x + Math.round(at.x), y: origin.y + Math.round(at.y) };
  }
  // Moves the X pointer there, once there. xdotool waits for a move that
  // never comes when the pointer already stands at the point.
  async function movePointer(point) {
    const at = await xdotoolShell('getmouselocation');
    if (Number(at.X) === point.x && Number(at.Y) === point.y) return;
    await xdotool('mousemove', '--sync', String(point.x), String(point.y));
  }
  // Moves the X pointer there and clicks `count` times, 90 ms apart: a quick double click.
  async function clickAt(point, { count = 1, button = 1 } = {}) {
    await movePointer(point);
    await xdotool('click', '--repeat', String(count), '--delay', '90', String(button));
  }
  async function pointerClick(selectorOrElement, { count = 1, across } = {}) {
    const point = await screenPoint(selectorOrElement, { across });
    await focusWindow(mainX);
    await clickAt(point, { count });
  }
  // Right-clicks a list row with the real pointer, then picks the pop-up's
  // entry by position.
  async function contextMenu(name, pick) {
    const point = await screenPoint(row(name), { block: 'center' });
    await focusWindow(mainX);
    await app.chooseFromPopupMenu(() => clickAt(point, { button: 3 }), pick);
  }

  // Picks a class in the class list with the pointer, once the list has
  // opened in full; done, the list has closed and let go of the keyboard,
  // which goes back to the pupils.
  async function chooseClasse(nom) {
    await pointerClick('.classe-field mat-select');
    const option = await browser.$(`//mat-option[starts-with(normalize-space(.), "${nom} (")]`);
    await option.waitForDisplayed({ timeout: STATE_TIMEOUT });
    await waitFor(() => browser.execute((el) => {
      const panel = el.closest('.mat-mdc-select-panel') ?? el.parentElement;
      return panel.getAnimations({ subtree: true }).length === 0 &&
        getComputedStyle(panel).opacity === '1';
    }, option), { message: 'the class list opened' });
    await pointerClick(option);
    await waitFor(async () => (await text('.classe-field .mat-mdc-select-value'))?.startsWith(`${nom} (`),
      { message: `${nom} chosen` });
    await waitFor(() => browser.execute(() => !document.querySelector('.cdk-overlay-backdrop') &&
      !document.activeElement?.closest('mat-select')), { message: 'the class list closed' });
  }
  const row = (name) => `//button[contains(@class,"row")][.//span[normalize-space(.)="${name}"]]`;
  const absentees = async (classe) => (await pupils(classe)).filter((e) => e.isAbsent).map((e) => e.prenom);
  const sliderLabel = () => text('label[for=brightness-slider]');

  before(async () => {
    const dir = scratchDir('pointer');
    const csv = path.join(dir, 'eleves.csv');
    writeFileSync(csv, CSV);
    photo = path.join(dir, 'portrait.jpg');
    await run('convert', ['-size', '600x800', 'gradient:#f5d0a9-#6b4a3a', '-quality', '90', photo]);

    app = await App.launch();
    browser = app.browser;
    mainX = await app.xWindow('Velmora');
    await app.invoke('save_settings', { settings: SETTINGS });
    shoot = await app.invoke('create_shoot', { parentDir: dir, ecoleNom: 'Ecole des Pins' });
    await app.invoke('commit_import', { filePath: csv, mapping: MAPPING });
    // Alice and Chloé have their photos already.
    for (const prenom of ['Alice', 'Chloé']) {
      const eleve = await pupil('CM1', prenom);
      const relative = `eleves/CM1/${eleve.nom}_${eleve.prenom}.jpg`;
      mkdirSync(path.join(shoot.folder, 'eleves', 'CM1'), { recursive: true });
      copyFileSync(photo, path.join(shoot.folder, relative));
      await recordPhoto(shoot.folder, eleve.id, relative);
    }
    await openShootThroughHome(app, shoot.folder);
    await waitCurrent('Hugo Bernard');
    origin = await webViewOrigin(app);
  });
  after(async () => {
    await app?.quit();
  });

  test('a double click on "Absent" marks exactly one pupil', async () => {
    // The opening brought Hugo by itself: "Absent" takes no press for a
    // double-click interval after that.
    await sleep(AFTER_DOUBLE_CLICK_MS);
    assert.equal(await text('.absent-button'), 'Absent');
    await pointerClick('.absent-button', { count: 2 });
    await waitCurrent('Bruno Durand');
    await sleep(AFTER_DOUBLE_CLICK_MS);
    const absent = (await pupils('CM1')).filter((e) => e.isAbsent).map((e) => e.prenom);
    assert.deepEqual(absent, ['Hugo']);
    assert.equal(await currentName(), 'Bruno Durand');
    assert.equal(await text('.absent-button'), 'Absent');
  });

  test('a double click on "Annuler la photo" clears one photo and marks nobody absent', async () => {
    await pointerClick(row('Alice Martin'));
    await waitCurrent('Alice Martin');
    await waitFor(async () => (await text('.absent-button')) === 'Annuler la photo', { message: 'the button' });
    await sleep(AFTER_DOUBLE_CLICK_MS);
    await pointerClick('.absent-button', { count: 2 });
    await waitFor(async () => (await text('.absent-button')) === 'Absent', { message: 'the photo cleared' });
    await sleep(AFTER_DOUBLE_CLICK_MS);
    const alice = await pupil('CM1', 'Alice');
    assert.equal(alice.photoPath, null);
    assert.equal(alice.isAbsent, false);
    assert.deepEqual((await pupils('CM1')).filter((e) => e.isAbsent).map((e) => e.prenom), ['Hugo']);
    assert.equal(await currentName(), 'Alice Martin');
  });

  test('a class chosen with the mouse, then → moves to its next pupil', async () => {
    await chooseClasse('CM2');
    await waitCurrent('Marie-Claire Dubois-Fontaine');
    await pressKeys('Right');
    await waitCurrent('Louis Garnier');
    assert.equal(await text('.classe-field .mat-mdc-select-value'), 'CM2 (0/3)');
    await pressKeys('Return');
    await waitCurrent('Dan Roux');
    await pressKeys('Left');
    await waitCurrent('Louis Garnier');
    assert.equal(await text('.classe-field .mat-mdc-select-value'), 'CM2 (0/3)');
  });

  test('the birth date is labelled in both forms, and an imported one is shown and kept', async () => {
    await chooseClasse('CM1');
    // "Ajouter un élève…" is the first entry of a row's menu, "Modifier l'élève…" the second.
    await contextMenu('Chloé Petit', 1);
    const add = await browser.$('app-add-student');
    await add.waitForExist({ timeout: STATE_TIMEOUT });
    assert.equal(await add.$('.date-field .field-label').getText(), 'Date de naissance');
    assert.equal(await add.$('.kept-date').isExisting(), false);
    await app.screenshot('pointer-add-form');
    await pointerClick(await add.$('button.cancel'));
    await add.waitForExist({ reverse: true, timeout: STATE_TIMEOUT });

    await contextMenu('Chloé Petit', 2);
    const edit = await browser.$('app-edit-student');
    await edit.waitForExist({ timeout: STATE_TIMEOUT });
    assert.equal(await edit.$('.date-field .field-label').getText(), 'Date de naissance');
    assert.equal(await edit.$('.kept-date').getText(), '17/09/2015');
    assert.equal(await edit.$('input[type=date]').getValue(), '');
    await app.screenshot('pointer-edit-form');
    await pointerClick(await edit.$('button.submit'));
    await edit.waitForExist({ reverse: true, timeout: STATE_TIMEOUT });
    assert.equal((await pupil('CM1', 'Chloé')).dateNaissance, '17/09/2015');
  });

  test("the brightness slider's end marks sit under the thumb's centre at both ends", async () => {
    await pointerClick(row('Chloé Petit'));
    await waitCurrent('Chloé Petit');
    await waitFor(() => browser.execute(() => document.querySelector('.photo-box img')?.complete),
      { message: 'the photo' });
    const offsets = [];
    for (const [end, key, label] of [['min', 'Home', 'Foncé (-100)'], ['max', 'End', 'Clair (+100)']]) {
      await browser.execute(() => document.querySelector('#brightness-slider').focus());
      await pressKeys(key);
      await waitFor(async () => (await text('label[for=brightness-slider]')) === `Luminosité de cette photo : ${label}`,
        { message: `the slider at its ${end}` });
      await browser.execute(() => document.activeElement?.blur());
      const stored = end === 'min' ? -100 : 100;
      await waitFor(async () => (await pupil('CM1', 'Chloé')).photoBrightness === stored,
        { message: `${stored} stored` });
      const offset = () => browser.execute((which) => {
        const thumb = document.querySelector('.mdc-slider__thumb-knob').getBoundingClientRect();
        const marks = [...document.querySelectorAll('.brightness .marks span')].map((m) => m.getBoundingClientRect());
        const mark = which === 'min' ? marks[0] : marks[marks.length - 1];
        return (mark.left + mark.width / 2) - (thumb.left + thumb.width / 2);
      }, end);
      // The thumb glides to its place: read it once no transition moves it
      // and a rendered frame leaves it where it was.
      offsets.push(await waitFor(async () => {
        const before = await offset();
        await renderedFrames(browser);
        const moving = await browser.execute(() => document.querySelector('#brightness-slider')
          .closest('mat-slider').getAnimations({ subtree: true }).length > 0);
        const after = await offset();
        return !moving && after === before ? after : undefined;
      }, { message: 'the thumb at rest' }));
      await app.screenshot(`pointer-slider-${end}`);
    }
    for (const offset of offsets) assert.ok(Math.abs(offset) <= 1, `marks off the thumb by ${offsets.join(', ')} px`);
  });

  test('"Absent" double-clicked 0.3 s after "Suivant →" marks the pupil that move brought, and no other', async () => {
    await chooseClasse('CM2');
    await pointerClick(row('Marie-Claire Dubois-Fontaine'));
    await waitCurrent('Marie-Claire Dubois-Fontaine');
    await sleep(AFTER_DOUBLE_CLICK_MS);
    const next = await screenPoint('.next-button');
    const absent = await screenPoint('.absent-button');
    await focusWindow(mainX);
    await clickAt(next);
    await sleep(300); // the gap the test is about: the move's reply may still be on its way
    await clickAt(absent, { count: 2 });
    await waitCurrent('Dan Roux');
    await sleep(AFTER_DOUBLE_CLICK_MS);
    assert.deepEqual(await absentees('CM2'), ['Louis']);
    assert.equal(await currentName(), 'Dan Roux');
  });

  test('the brightness slider moved with the pointer gives the arrows back; reached with Tab it keeps them', async () => {
    // Bruno gets a photo; his class chosen again reloads his record. It stays the
    // active class for the export below.
    const bruno = await pupil('CM1', 'Bruno');
    const relative = `eleves/CM1/${bruno.nom}_${bruno.prenom}.jpg`;
    copyFileSync(photo, path.join(shoot.folder, relative));
    await recordPhoto(shoot.folder, bruno.id, relative);
    await chooseClasse('CM1');
    await pointerClick(row('Bruno Durand'));
    await waitCurrent('Bruno Durand');
    await waitFor(() => browser.execute(() => document.querySelector('.photo-box img')?.complete),
      { message: 'the photo' });
    await waitFor(async () => !(await browser.$('#brightness-slider').getAttribute('disabled')), { message: 'the slider' });

    await pointerClick('#brightness-slider', { across: 0.8 });
    const set = await waitFor(async () => {
      const label = await sliderLabel();
      const stored = (await pupil('CM1', 'Bruno')).photoBrightness;
      return stored !== 0 && label.endsWith(`(+${stored})`) ? stored : undefined;
    }, { message: 'a brightness stored from the pointer' });
    await pressKeys('Right');
    await waitCurrent('Alice Martin');
    // A brightness wrongly stored by that arrow would show within this time.
    await sleep(300);
    assert.equal((await pupil('CM1', 'Bruno')).photoBrightness, set);

    await pointerClick(row('Bruno Durand'));
    await waitCurrent('Bruno Durand');
    await browser.execute(() => document.querySelector('#search-input').focus());
    await pressKeys('shift+Tab');
    await waitFor(async () => (await browser.execute(() => document.activeElement?.id)) === 'brightness-slider',
      { message: 'the slider reached with shift+Tab' });
    await pressKeys('Right');
    await waitFor(async () => (await pupil('CM1', 'Bruno')).photoBrightness === set + 10,
      { message: `${set + 10} stored from the arrow` });
    assert.equal(await sliderLabel(), `Luminosité de cette photo : Clair (+${set + 10})`);
    assert.equal(await currentName(), 'Bruno Durand');
    await browser.execute(() => document.activeElement?.blur());
  });

  test('after a failed export with "Personnalisé", the last failure line and "Fermer" lie inside the window', async () => {
    // Photos that cannot be decoded: one failure line each.
    for (const prenom of ['Hugo', 'Bruno', 'Alice', 'Chloé']) {
      const eleve = await pupil('CM1', prenom);
      const relative = `eleves/CM1/casse_${eleve.id}.jpg`;
      writeFileSync(path.join(shoot.folder, relative), 'pas une image');
      await recordPhoto(shoot.folder, eleve.id, relative);
    }
    await chooseMenuEntry(app, 'Exporter', 'Exporter la classe…');
    await app.use('export-classe-window');
    await waitForText(browser, 'Exporter la classe active');
    const title = 'Exporter la classe';
    // The window fits itself to its options: nothing scrolls between the heading and the buttons.
    await app.xWindowCentred(title, (at) => browser.execute((height) => {
      const body = document.querySelector('app-export-frame .body');
      return window.innerHeight === height && body !== null && body.scrollHeight <= body.clientHeight;
    }, at.height));
    await app.nativeClick(await browser.$('//mat-radio-button[normalize-space(.)="Personnalisé"]//input'), title);
    await browser.$('#customTemplateInput').waitForExist({ timeout: STATE_TIMEOUT });
    await app.nativeClick(await browser.$('//button[normalize-space(.)="Exporter"]'), title);
    await waitForText(browser, 'Échec pour 4 élève(s) :', { timeout: 60000 });
    await waitFor(async () => (await browser.execute(() => document.querySelectorAll('.summary li').length)) === 4,
      { message: 'the four failure lines' });
    // The frame scrolls the outcome into view on the render after it came.
    await renderedFrames(browser);
    const view = await browser.execute(() => {
      const inside = (el) => {
        const r = el.getBoundingClientRect();
        return r.top >= 0 && r.bottom <= window.innerHeight;
      };
      const lines = [...document.querySelectorAll('.summary li')];
      const fermer = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Fermer');
      const heading = document.querySelector('h1');
      return {
        failures: lines.length,
        lastLine: inside(lines[lines.length - 1]),
        fermer: inside(fermer),
        heading: inside(heading),
        pageScrolls: document.scrollingElement.scrollHeight > window.innerHeight,
      };
    });
    await app.screenshot('pointer-export-failure');
    assert.deepEqual(view, { failures: 4, lastLine: true, fermer: true, heading: true, pageScrolls: false });
  });

  // Holds the right button on Chloé Petit's row until the program's pop-up
  // menu shows, then gives `released` the menu and the count of answers so far.
  async function holdRightClickUntilMenu(released) {
    await app.use('main');
    const point = await screenPoint(row('Chloé Petit'), { block: 'center' });
    await focusWindow(mainX);
    const answered = await app.answeredMenuRequests();
    await movePointer(point);
    await xdotool('mousedown', '3');
    const shown = await waitFor(async () => {
      const menus = await app.popupMenus();
      return menus.length > 0 ? menus : undefined;
    }, { interval: 20, message: 'the pop-up menu' });
    await released({ shown, answered, point });
  }

  test('a right click still held when its menu shows leaves the menu open once let go', async () => {
    await holdRightClickUntilMenu(async ({ shown, answered }) => {
      // Held past the half second in which GTK lets a release go by.
      await sleep(AFTER_DOUBLE_CLICK_MS);
      await xdotool('mouseup', '3');
      // Proves that nothing happens: the release of the click that opened
      // the menu leaves it open, as in any program.
      await sleep(AFTER_DOUBLE_CLICK_MS);
      assert.deepEqual(await app.popupMenus(), shown, 'the menu is still open');
      assert.equal(await app.answeredMenuRequests(), answered, 'the page has no answer yet');
      await pressKeys('Escape');
      await waitFor(async () => (await app.popupMenus()).length === 0, { message: 'the menu to close' });
    });
  });

  test('a right click held, dragged onto an entry and let go there chooses it', async () => {
    await holdRightClickUntilMenu(async ({ shown, point }) => {
      // "Ajouter un élève…" is the first entry, a few pixels below the corner
      // the menu opens at; two moves, as GTK selects an entry only once the
      // pointer has moved in the menu.
      await movePointer({ x: point.x + 30, y: point.y + 12 });
      await movePointer({ x: point.x + 32, y: point.y + 14 });
      await xdotool('mouseup', '3');
      await waitFor(async () => !(await app.popupMenus()).some((id) => shown.includes(id)),
        { message: 'the menu to close' });
      const add = await browser.$('app-add-student');
      await add.waitForExist({ timeout: STATE_TIMEOUT });
      await pointerClick(await add.$('button.cancel'));
      await add.waitForExist({ reverse: true, timeout: STATE_TIMEOUT });
    });
  });

  test('a pop-up menu asked for while another program holds the pointer shows once it is let go', async () => {
    await app.use('main');
    const holder = spawn(await python(), [path.join(import.meta.dirname, '..', 'tools', 'hold_pointer.py'), '0.5'],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    try {
      await new Promise((resolve, reject) => {
        holder.stdout.on('data', (d) => { if (d.toString().includes('grabbed')) resolve(); });
        holder.on('exit', (code) => reject(new Error(`hold_pointer.py ended with ${code}`)));
      });
      // The page's own request, as a right click sends it: the click itself
      // would go to the program that holds the pointer.
      await app.chooseFromPopupMenu(() => browser.execute(() => {
        window.__menuChoice = undefined;
        window.webkit.messageHandlers.velmora
          .postMessage(JSON.stringify({ op: 'menu.context', items: ['Un', 'Deux'] }))
          .then((reply) => { window.__menuChoice = JSON.parse(reply); });
      }), 2);
      assert.equal(await waitFor(() => browser.execute(() => window.__menuChoice),
        { message: 'the choice' }), 1);
    } finally {
      holder.kill();
    }
  });
});
