// The settings window in the real program: opened by its accelerator, saves
// to the file, refuses an out-of-range value with the core's message while
// every window has already taken it, and hides on close with its edits.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import {
  App, buttonByText, focusWindow, pressKeys, settingsFile, sleep, waitFor, xdotool,
} from '../lib/harness.mjs';

const LD_MESSAGE = 'Les dimensions LD doivent être comprises entre 100 et 4000 px.';

describe('settings window', { timeout: 240000 }, () => {
  let app;
  let browser;
  let mainX;

  // The page state of the current window, through the page's automation view.
  const pageSettings = () => browser.execute(() => window.__velmoraPage.settings());

  const openSettings = async () => {
    await app.use('main');
    await focusWindow(mainX);
    await pressKeys('ctrl+comma');
    await app.use('settings-window');
    await waitFor(() => browser.execute(() => Boolean(window.__velmoraPage &&
      document.querySelector('#ld-max-width-input'))), { message: 'the settings page' });
    return app.xWindow('Paramètres');
  };
  const isShown = async () => (await app.xWindows()).some((w) => w.name === 'Paramètres');

  const field = (id) => browser.$(`#${id}`);
  const setField = async (id, value) => {
    const input = await field(id);
    await input.clearValue();
    await input.addValue(String(value));
  };
  const formValues = async () => ({
    enabled: await browser.$('#auto-advance-enabled-checkbox input[type=checkbox]').isSelected(),
    delay: await field('auto-advance-delay-slider').getValue(),
    hd: await field('hd-max-size-input').getValue(),
    width: await field('ld-max-width-input').getValue(),
    height: await field('ld-max-height-input').getValue(),
  });

  before(async () => {
    rmSync(settingsFile(), { force: true });
    app = await App.launch();
    browser = app.browser;
    mainX = await app.xWindow('Velmora');
  });
  after(async () => {
    await app?.quit();
  });

  test('opens on the defaults without creating the file', async () => {
    await openSettings();
    await waitFor(async () => (await formValues()).width === '600', { message: 'the form' });
    assert.deepEqual(await formValues(),
      { enabled: true, delay: '5', hd: '5', width: '600', height: '800' });
    assert.equal(existsSync(settingsFile()), false);
    // The window fits itself to the form once laid out, and centres.
    await app.xWindowCentred('Paramètres', (at) => at.width === 420);
    await app.screenshot('settings');
  });

  test('saving writes the file, hides the window and reaches every window', async () => {
    await browser.$('#auto-advance-enabled-checkbox input[type=checkbox]').click();
    await waitFor(() => field('auto-advance-delay-slider').then((s) => s.getAttribute('disabled')),
      { message: 'the delay slider to be disabled' });
    await setField('hd-max-size-input', '12.5');
    await setField('ld-max-width-input', '1200');
    await setField('ld-max-height-input', '1600');
    await app.nativeClick(await buttonByText(browser, 'Enregistrer'), 'Paramètres');

    await waitFor(async () => !(await isShown()), { message: 'the settings window to hide' });
    assert.equal(readFileSync(settingsFile(), 'utf8'), [
      '{',
      '  "autoAdvanceEnabled": false,',
      '  "autoAdvanceDelaySecs": 5.0,',
      '  "exportHdMaxSizeMb": 12.5,',
      '  "exportLdMaxWidth": 1200,',
      '  "exportLdMaxHeight": 1600',
      '}',
    ].join('\n'));
    const saved = {
      autoAdvanceEnabled: false, autoAdvanceDelaySecs: 5, exportHdMaxSizeMb: 12.5,
      exportLdMaxWidth: 1200, exportLdMaxHeight: 1600,
    };
    await app.use('main');
    assert.deepEqual(await app.invoke('get_settings'), saved);
    assert.deepEqual(await pageSettings(), saved);
  });

  test('an out-of-range width is refused by the core after every window took it', async () => {
    await openSettings();
    assert.equal((await formValues()).width, '1200', 'the same form, not rebuilt');
    const before = readFileSync(settingsFile(), 'utf8');
    await setField('ld-max-width-input', '50');
    await buttonByText(browser, 'Enregistrer').click();

    await app.use('main');
    await waitFor(async () => (await pageSettings()).exportLdMaxWidth === 50,
      { message: 'the main window to adopt the width' });
    await app.use('settings-window');
    assert.equal((await pageSettings()).exportLdMaxWidth, 50);
    // The page sent what the form held; the core refuses exactly that.
    const refused = await app.tryInvoke('save_settings', { settings: await pageSettings() });
    assert.deepEqual(refused, { ok: false, failure: LD_MESSAGE });

    // A hiding or a write wrongly made on the refusal would show within this time.
    await sleep(1000);
    assert.ok(await isShown(), 'the window stays open');
    assert.equal(readFileSync(settingsFile(), 'utf8'), before, 'the file keeps its values');
    assert.equal((await app.invoke('get_settings')).exportLdMaxWidth, 1200);
  });

  test('closing hides the window and keeps unsaved edits', async () => {
    await setField('ld-max-height-input', '2000');
    const settingsX = await app.xWindow('Paramètres');
    await focusWindow(settingsX);
    await pressKeys('alt+F4');
    await waitFor(async () => !(await isShown()), { message: 'the settings window to hide' });
    assert.ok((await app.windowLabels()).includes('settings-window'), 'hidden, not destroyed');

    await openSettings();
    const values = await formValues();
    assert.equal(values.width, '50');
    assert.equal(values.height, '2000');
    await app.nativeClick(await buttonByText(browser, 'Annuler'), 'Paramètres');
    await waitFor(async () => !(await isShown()), { message: 'Annuler to hide the window' });
    assert.equal((await app.invoke('get_settings')).exportLdMaxHeight, 1600, 'nothing saved');
  });

  test('the buttons wear the accent colours, the pointer over one its hover colour', async () => {
    await openSettings();
    // The pointer rests where "Annuler" was clicked before: away from the buttons first.
    await xdotool('mousemove', '--sync', '0', '0');
    const colours = (id) => browser.execute((sel) => {
      const style = getComputedStyle(document.querySelector(sel));
      return { text: style.color, background: style.backgroundColor };
    }, `#${id}`);
    // Leaving a button fades its hover colour out: wait for the resting ones.
    await waitFor(async () => (await colours('settings-save-button')).background === 'rgb(16, 185, 129)',
      { message: 'the resting colour of "Enregistrer"' });
    await waitFor(async () => (await colours('settings-cancel-button')).text === 'rgb(5, 150, 105)',
      { message: 'the resting colour of "Annuler"' });

    const pointAt = async (id) => {
      const rect = await browser.execute((sel) => {
        const r = document.querySelector(sel).getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      }, `#${id}`);
      const at = await app.xGeometry('Paramètres');
      await xdotool('mousemove', '--sync', String(at.x + Math.round(rect.x)), String(at.y + Math.round(rect.y)));
    };
    await pointAt('settings-save-button');
    await waitFor(async () => (await colours('settings-save-button')).background === 'rgb(52, 211, 153)',
      { message: 'the hover colour of "Enregistrer"' });
    await app.screenshot('settings-hover-save');
    await pointAt('settings-cancel-button');
    await waitFor(async () => (await colours('settings-cancel-button')).text === 'rgb(16, 185, 129)',
      { message: 'the hover colour of "Annuler"' });
    await app.screenshot('settings-hover-cancel');
    await xdotool('mousemove', '--sync', '0', '0');
  });

  test('an emptied field says "champ requis" clear of the next field\'s label', async () => {
    // As a user does: select the text, delete it, and leave the field. The
    // keys take another road than WebDriver's click on the next field, so
    // that click waits for them to have landed.
    await focusWindow(await app.xWindow('Paramètres'));
    for (const id of ['hd-max-size-input', 'ld-max-height-input']) {
      await (await field(id)).click();
      await pressKeys('ctrl+a', 'BackSpace', 'Tab');
      await waitFor(() => browser.execute((sel) => {
        const input = document.querySelector(sel);
        return input.value === '' && document.activeElement !== input;
      }, `#${id}`), { message: `#${id} emptied and left` });
    }
    await waitFor(() => browser.execute(() => document.querySelectorAll('mat-error').length === 2),
      { message: 'two "champ requis" lines' });
    await app.screenshot('settings-emptied');
    const boxes = await browser.execute(() => {
      const fields = [...document.querySelectorAll('mat-form-field')];
      const box = (field, selector) => field.querySelector(selector).getBoundingClientRect();
      return {
        firstError: box(fields[0], 'mat-error').bottom,
        nextLabel: box(fields[1], 'mat-label').top,
        lastError: box(fields[2], 'mat-error').bottom,
        group: document.querySelector('fieldset').getBoundingClientRect().bottom,
      };
    });
    assert.ok(boxes.firstError <= boxes.nextLabel, JSON.stringify(boxes));
    assert.ok(boxes.lastError <= boxes.group, JSON.stringify(boxes));
    await app.nativeClick(await buttonByText(browser, 'Annuler'), 'Paramètres');
    await waitFor(async () => !(await isShown()), { message: 'Annuler to hide the window' });
  });
});
