// The log window in the real program: entries written in the main window
// show up there, and the log file takes every level but trace.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { App, createShootThroughHome, logFile, pageText, scratchDir, waitFor, waitForText } from '../lib/harness.mjs';

describe('log window', { timeout: 180000 }, () => {
  let app;
  let browser;
  const marker = `e2e-${process.pid}-${Date.now()}`;
  const addLog = (message, level) => browser.execute((m, l) => window.__velmoraPage.addLog(m, l),
    message, level);
  const logText = () => (existsSync(logFile()) ? readFileSync(logFile(), 'utf8') : '');

  before(async () => {
    app = await App.launch();
    browser = app.browser;
    await createShootThroughHome(app, scratchDir('logs'), 'Ecole des Logs');
  });
  after(async () => {
    await app?.quit();
  });

  test('an entry written in the main window shows in the log window at once', async () => {
    // The menu offers "Logs" in development builds only; open it as that
    // entry does.
    await app.use('main');
    const opened = await app.bridge({
      op: 'window.create', label: 'logs-window', url: '/#logs-window', title: 'Logs', width: 600, height: 400,
    });
    assert.deepEqual(opened, { ok: true, value: null });
    await app.use('logs-window');
    await waitForText(browser, 'Bienvenue dans les logs');
    const countBefore = Number((await pageText(browser)).match(/Journal \((\d+)\)/)[1]);

    await app.use('main');
    await addLog(`info ${marker}`, 'info');
    await addLog(`error ${marker}`, 'error');
    await app.use('logs-window');
    await waitForText(browser, `— error ${marker}`);
    const text = await pageText(browser);
    assert.ok(text.includes(`— info ${marker}`));
    assert.ok(text.includes(`Journal (${countBefore + 2})`), text);
    const row = await browser.$(`//li[contains(., 'error ${marker}')]`);
    assert.equal(await row.getAttribute('class'), 'error');
    await app.screenshot('logs');
  });

  test('the log file takes debug and above, never trace', async () => {
    await app.use('main');
    await addLog(`trace ${marker}`, 'trace');
    await addLog(`debug ${marker}`, 'debug');
    await app.use('logs-window');
    // The trace entry is in the window all the same.
    await waitForText(browser, `— trace ${marker}`);
    await waitForText(browser, `— debug ${marker}`);

    const lines = await waitFor(() => {
      const found = logText().split('\n').filter((l) => l.includes(marker));
      return found.some((l) => l.includes(`debug ${marker}`)) ? found : undefined;
    }, { message: `the debug entry in ${logFile()}` });
    assert.ok(lines.some((l) => /\[INFO\] info e2e-/.test(l)), lines.join('\n'));
    assert.ok(lines.some((l) => /\[ERROR\] error e2e-/.test(l)), lines.join('\n'));
    assert.ok(lines.some((l) => /\[DEBUG\] debug e2e-/.test(l)), lines.join('\n'));
    assert.ok(!lines.some((l) => l.includes(`trace ${marker}`)), lines.join('\n'));
    // Each line: [date][time][target][LEVEL] message.
    for (const line of lines) {
      assert.match(line, /^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[^\]]+\]\[[A-Z]+\] /);
    }
  });
});
