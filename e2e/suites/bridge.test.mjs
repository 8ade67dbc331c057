// Hostile messages through the real bridge of the real program: each is
// refused once with its English text, and the program keeps serving calls.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { App } from '../lib/harness.mjs';

describe('bridge bounds', { timeout: 180000 }, () => {
  let app;

  before(async () => {
    app = await App.launch();
  });
  after(async () => {
    await app?.quit();
  });

  // Builds the message inside the page (sending 50 MB through WebDriver
  // would test WebDriver) and posts it as the page's transport does.
  const postBuilt = (kind) => app.browser.execute(async (which) => {
    const depth = 100000;
    const messages = {
      nestedArgs: () => `{"op":"invoke","cmd":"get_settings","args":${'['.repeat(depth)}${']'.repeat(depth)}}`,
      nestedPayload: () => `{"op":"emit","event":"e2e","payload":${'{"a":'.repeat(depth)}0${'}'.repeat(depth)}}`,
      hugeString: () => JSON.stringify({ op: 'log', level: 3, message: 'x'.repeat(50_000_000) }),
    };
    try {
      return { ok: true, value: await window.webkit.messageHandlers.velmora.postMessage(messages[which]()) };
    } catch (error) {
      return { ok: false, failure: String(error?.message ?? error) };
    }
  }, kind);

  test('a NUL makes a message invalid and cuts no error text', async () => {
    const raw = await app.browser.execute(async () => {
      try {
        return { ok: true, value: await window.webkit.messageHandlers.velmora.postMessage(
          '{"op":"invoke","cmd":"get_settings"}\u0000garbage') };
      } catch (error) {
        return { ok: false, failure: String(error?.message ?? error) };
      }
    });
    assert.deepEqual(raw, { ok: false, failure: 'the bridge call is not valid JSON: it holds a NUL character' });
    assert.deepEqual(await app.tryInvoke('get\u0000settings'),
      { ok: false, failure: 'Command get\\u0000settings not found' });
  });

  const cases = [
    ['command arguments nested 100,000 levels deep', 'nestedArgs', 'the bridge call nests deeper than 128 levels'],
    ['an event payload nested 100,000 levels deep', 'nestedPayload', 'the bridge call nests deeper than 128 levels'],
    ['a 50 MB string', 'hugeString', 'the bridge call is larger than 4 MiB'],
  ];
  for (const [name, kind, failure] of cases) {
    test(`${name} is refused, then the next command runs`, async () => {
      assert.deepEqual(await postBuilt(kind), { ok: false, failure });
      const settings = await app.invoke('get_settings');
      assert.equal(typeof settings, 'object');
      assert.notEqual(settings, null);
    });
  }
});
