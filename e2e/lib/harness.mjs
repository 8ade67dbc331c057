// Drives one running velmora through WebKitWebDriver, plus the X server
// around it through xdotool (native dialogs, accelerators, screenshots) and
// the accessibility bus (the native menu bar). run.sh sets the environment.
import { execFile, spawn } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, openSync, readFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { remote } from 'webdriverio';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the suites through e2e/run.sh`);
  return value;
}

export const env = {
  get binary() { return required('VELMORA_BIN'); },
  get out() { return required('VELMORA_E2E_OUT'); },
  get sourceDir() { return required('VELMORA_SOURCE_DIR'); },
  // The name under which the shell announces itself to the driver.
  get browserName() { return process.env.VELMORA_E2E_BROWSER_NAME || 'velmora'; },
};

// The per-user folders follow from the application identifier, which the
// core owns; read it there rather than repeating it.
export function appIdentifier() {
  const header = readFileSync(path.join(env.sourceDir, 'src/base/app_id.hpp'), 'utf8');
  const match = header.match(/kAppIdentifier\s*=\s*"([^"]+)"/);
  if (!match) throw new Error('kAppIdentifier not found in src/base/app_id.hpp');
  return match[1];
}
export const logFile = () =>
  path.join(required('XDG_STATE_HOME'), appIdentifier(), 'logs', 'Velmora.log');
export const settingsFile = () =>
  path.join(required('XDG_CONFIG_HOME'), appIdentifier(), 'settings.json');

// A fresh folder under the run's output for one test's shoots and files.
let scratchCount = 0;
export function scratchDir(name) {
  const dir = path.join(env.out, 'shoots', `${process.pid}-${++scratchCount}-${name}`);
  mkdirSync(dir, { recursive: true });
  return dir;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns a value other than undefined/false/null.
// Every wait in these suites is for a state to come, and ends as soon as it
// is there; the deadline only bounds a failure, so it is generous: a loaded
// machine with a sanitizer build can take seconds over a step.
export const STATE_TIMEOUT = 30000;
export async function waitFor(probe, { timeout = STATE_TIMEOUT, interval = 100, message } = {}) {
  const deadline = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== false && value !== null) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() >= deadline) {
      const why = lastError ? ` (last error: ${lastError.message})` : '';
      throw new Error(`timed out after ${timeout} ms: ${message ?? 'condition'}${why}`);
    }
    await sleep(interval);
  }
}

// ---------------------------------------------------------------- X server

export async function xdotool(...args) {
  const { stdout } = await run('xdotool', args, { timeout: 30000 });
  return stdout.trim();
}
// An xdotool command run with --shell, its KEY=VALUE lines as an object.
export async function xdotoolShell(command, ...args) {
  const lines = (await xdotool(command, '--shell', ...args)).split('\n');
  return Object.fromEntries(lines.map((l) => l.split('=')));
}

// Where the main window's web view has its top left corner on the screen (a
// menu bar stands above it): the pointer is moved to a point inside it and
// the page says where it felt it. A loaded page may still report a move from
// before, so the answer counts once a second move is felt where it predicts.
export async function webViewOrigin(app) {
  const { browser } = app;
  const lastFelt = () => browser.execute(() => window.__pointer);
  const moveTo = async ({ x, y }) => {
    await browser.execute(() => {
      if (!window.__pointerWatched) {
        window.__pointerWatched = true;
        document.addEventListener('mousemove', (e) => { window.__pointer = [e.clientX, e.clientY]; });
      }
      window.__pointer = null;
    });
    // Two moves: one of them at least is a move, wherever the pointer was.
    await xdotool('mousemove', '--sync', String(x - 1), String(y - 1));
    await xdotool('mousemove', '--sync', String(x), String(y));
  };
  return waitFor(async () => {
    const win = await app.xGeometry('Velmora');
    const probe = { x: win.x + Math.round(win.width / 2), y: win.y + Math.round(win.height / 2) };
    await moveTo(probe);
    const [x, y] = await waitFor(lastFelt, { message: 'the pointer' });
    const origin = { x: probe.x - x, y: probe.y - y };
    const check = { x: probe.x + 7, y: probe.y + 5 };
    await moveTo(check);
    const predicted = await waitFor(async () => {
      const at = await lastFelt();
      return at?.[0] === check.x - origin.x && at?.[1] === check.y - origin.y;
    }, { timeout: 5000, message: 'the pointer where predicted' }).catch(() => false);
    return predicted ? origin : undefined;
  }, { message: 'the web view on the screen' });
}

async function xdotoolLines(...args) {
  try {
    const text = await xdotool(...args);
    return text ? text.split('\n') : [];
  } catch {
    return [];  // search exits 1 when nothing matches
  }
}

export async function windowName(id) {
  try {
    return await xdotool('getwindowname', id);
  } catch {
    return null;
  }
}

// Types into whichever window has the keyboard focus. xdotool's events sent
// to a named window are synthetic and GTK ignores them, so focus comes first:
// the window is active and the X server sends it the keys. The request is
// repeated while the focus is elsewhere (the window manager may still be
// mapping the window).
export async function focusWindow(id) {
  await xdotool('windowactivate', '--sync', id).catch(() => xdotool('windowfocus', '--sync', id));
  await waitFor(async () => {
    if ((await xdotool('getwindowfocus')) === id) return true;
    await xdotool('windowactivate', id).catch(() => xdotool('windowfocus', id));
    return false;
  }, { interval: 250, message: `the keyboard focus on window ${id}` });
}
export const pressKeys = (...keys) => xdotool('key', '--clearmodifiers', ...keys);
// xdotool types some non-ASCII letters in the wrong case (É comes out as é),
// so those go through GTK's own Unicode entry: ctrl+shift+U, hex, space.
export async function typeText(text) {
  for (const run of text.match(/[\x20-\x7e]+|[^\x20-\x7e]/gu) ?? []) {
    if (/^[\x20-\x7e]/.test(run)) {
      await xdotool('type', '--delay', '8', run);
    } else {
      await xdotool('key', 'ctrl+shift+u');
      await xdotool('type', '--delay', '8', run.codePointAt(0).toString(16));
      await xdotool('key', 'space');
    }
  }
}

// The text field with the keyboard focus in a native window, read through
// the accessibility bus: {text, selection: [start, end] or null}.
async function focusedField(windowId) {
  const pid = await xdotool('getwindowpid', windowId);
  const title = await xdotool('getwindowname', windowId);
  const script = path.join(here, '..', 'tools', 'focused_field.py');
  const { stdout } = await run(await python(), [script, pid, '--window', title], { timeout: 30000 });
  return JSON.parse(stdout);
}

const windowGone = (id) => async () =>
  !(await xdotoolLines('search', '--onlyvisible', '--name', '.')).includes(id);

// How often the path is typed into a file chooser before the step fails.
const LOCATION_TYPINGS = 3;

// Answers GTK's own file chooser: ctrl+L opens the location field, the path
// is typed in full over what it held, Delete drops any completion GTK
// proposed after it, and Return accepts. Works for both "open file" and
// "select folder". On a busy machine the typed keys now and then do not all
// reach the field, so the path is typed again over what the field holds, a
// few times, before the step fails with that text.
export async function answerFileChooser(dialogId, filePath) {
  for (let typing = 1; ; typing++) {
    await focusWindow(dialogId);
    // ctrl+L hides the location field again when it has the focus.
    if (!(await focusedField(dialogId).catch(() => null))) await pressKeys('ctrl+l');
    await waitFor(() => focusedField(dialogId), { message: 'the location field' });
    await pressKeys('ctrl+a');
    await typeText(filePath);
    let held;
    const typed = await waitFor(async () => {
      held = (await focusedField(dialogId)).text;
      return held.startsWith(filePath);
    }, { timeout: STATE_TIMEOUT / LOCATION_TYPINGS, message: `"${filePath}" in the location field` })
      .catch((error) => {
        if (typing === LOCATION_TYPINGS) throw new Error(`${error.message}; it holds "${held}"`);
        console.log(`# typing ${typing} left "${held}" in the location field; typed again`);
        return false;
      });
    if (typed) break;
  }
  // The completion, selected after the caret, may come once GTK has listed
  // the folder, so the field is read until it holds the path alone.
  await waitFor(async () => {
    const { text } = await focusedField(dialogId);
    if (text === filePath) return true;
    if (text.startsWith(filePath)) await pressKeys('Delete');
    return false;
  }, { interval: 250, message: `"${filePath}" alone in the location field` });
  await pressKeys('Return');
  await waitFor(windowGone(dialogId), { message: 'the file chooser to close' });
}

export async function cancelFileChooser(dialogId) {
  await focusWindow(dialogId);
  await pressKeys('Escape');
  await waitFor(windowGone(dialogId), { message: 'the file chooser to close' });
}

// The whole screen, menu bars and native windows included, once it holds
// still between two grabs: the compositor has caught up with the last
// change. A screen that keeps moving (a progress bar) is taken as it is after
// a few seconds; the pictures are for people to look at, nothing reads them.
export async function screenshotScreen(name) {
  const file = path.join(env.out, 'screenshots', `${name}.png`);
  const grab = async () => (await run('import', ['-silent', '-window', 'root', 'ppm:-'],
    { encoding: 'buffer', maxBuffer: 64 * 1024 * 1024, timeout: 20000 })).stdout;
  let last = await grab();
  await waitFor(async () => {
    const now = await grab();
    const still = now.equals(last);
    last = now;
    return still;
  }, { timeout: 5000, interval: 50, message: 'the screen to hold still' }).catch(() => {});
  await new Promise((resolve, reject) => {
    const convert = execFile('convert', ['ppm:-', file], { timeout: 20000 },
      (error) => (error ? reject(error) : resolve()));
    convert.stdin.end(last);
  });
  return file;
}

export async function python() {
  // The accessibility bindings come from Debian's python3-gi, which another
  // python3 earlier on PATH may lack.
  return existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
}

// ---------------------------------------------------------------- the app

const SECONDARY_LABELS = [
  'import-wizard', 'settings-window', 'logs-window', 'export-eleve-window',
  'export-classe-window', 'export-ecole-window', 'export-pdf-classe-window',
  'export-pdf-ecole-window',
];

export function labelOfUrl(url) {
  const hash = new URL(url).hash.replace(/^#/, '');
  return SECONDARY_LABELS.includes(hash) ? hash : 'main';
}

export class App {
  constructor(browser, pid, driver) {
    this.browser = browser;
    this.pid = pid;
    this.driver = driver;
    this.handles = new Map();  // label -> WebDriver window handle
  }

  // Starts a driver of its own (a crash then costs one suite file, not the
  // run), velmora through it, and waits for the main page.
  static async launch() {
    const driver = await startDriver();
    let browser;
    try {
      browser = await remote({
        hostname: '127.0.0.1',
        port: driver.port,
        path: '/',
        logLevel: 'warn',
        connectionRetryCount: 0,
        connectionRetryTimeout: 60000,
        capabilities: {
          browserName: env.browserName,
          'webkitgtk:browserOptions': { binary: env.binary, args: ['--automation'] },
          // WebKitWebDriver speaks classic WebDriver only.
          'wdio:enforceWebDriverClassic': true,
        },
      });
    } catch (error) {
      await stopProcess(driver.child.pid, { grace: 0 });
      throw error;
    }
    const pid = await waitFor(async () => (await childPids(driver.child.pid))[0],
      { message: 'the program to show up under the driver' });
    const app = new App(browser, pid, driver);
    app.handles.set('main', await browser.getWindowHandle());
    await waitFor(() => browser.execute(() => document.readyState === 'complete' &&
      typeof window.velmora?.invoke === 'function'), { message: 'the main page' });
    return app;
  }

  async quit() {
    try {
      await this.browser.deleteSession();
    } catch {
      // The program or the driver may already be gone.
    }
    await stopProcess(this.pid);
    await stopProcess(this.driver.child.pid, { grace: 0 });
  }

  // Makes the window with this label the one WebDriver talks to, waiting for
  // it to exist (a window opened by the page shows up after a while).
  async use(label, { timeout = STATE_TIMEOUT } = {}) {
    const { browser } = this;
    const known = this.handles.get(label);
    if (known) {
      try {
        await browser.switchToWindow(known);
        return known;
      } catch {
        this.handles.delete(label);  // closed since
      }
    }
    return waitFor(async () => {
      for (const handle of await browser.getWindowHandles()) {
        if ([...this.handles.values()].includes(handle)) continue;
        await browser.switchToWindow(handle);
        const found = labelOfUrl(await browser.getUrl());
        this.handles.set(found, handle);
        if (found === label) return handle;
      }
      return undefined;
    }, { timeout, message: `window "${label}"` });
  }

  async windowLabels() {
    const labels = [];
    const current = await this.browser.getWindowHandle().catch(() => null);
    for (const handle of await this.browser.getWindowHandles()) {
      await this.browser.switchToWindow(handle);
      labels.push(labelOfUrl(await this.browser.getUrl()));
    }
    if (current) await this.browser.switchToWindow(current).catch(() => {});
    return labels;
  }

  // Calls the core through the page's own transport from the current window.
  // Resolves with {ok: true, value} or {ok: false, failure: text}.
  // The failure text travels as `failure`: WebdriverIO takes any script
  // result with an `error` key for a failed WebDriver command.
  async tryInvoke(command, args = {}) {
    return this.browser.execute(async (cmd, cmdArgs) => {
      try {
        return { ok: true, value: await window.velmora.invoke(cmd, cmdArgs) };
      } catch (error) {
        return { ok: false, failure: typeof error === 'string' ? error : String(error?.message ?? error) };
      }
    }, command, args);
  }

  async invoke(command, args = {}) {
    const reply = await this.tryInvoke(command, args);
    if (!reply.ok) throw new Error(`${command} failed: ${reply.failure}`);
    return reply.value;
  }

  // Sends one raw bridge message ({op, ...}) from the current window.
  async bridge(message) {
    return this.browser.execute(async (text) => {
      try {
        return { ok: true, value: JSON.parse(await window.webkit.messageHandlers.velmora.postMessage(text)) };
      } catch (error) {
        return { ok: false, failure: String(error?.message ?? error) };
      }
    }, JSON.stringify(message));
  }

  // Visible X windows of this program, as {id, name}.
  async xWindows() {
    const ids = await xdotoolLines('search', '--all', '--onlyvisible', '--pid', String(this.pid), '--name', '.*');
    const result = [];
    for (const id of ids) result.push({ id, name: await windowName(id) });
    return result;
  }

  async xWindow(name, { timeout = STATE_TIMEOUT } = {}) {
    return waitFor(async () => (await this.xWindows()).find((w) => w.name === name)?.id,
      { timeout, message: `a visible window titled "${name}"` });
  }

  // Runs `action`, then waits for a visible window of this program that was
  // not there before (a native dialog) and returns its X id.
  async expectNewWindow(action, { timeout = STATE_TIMEOUT } = {}) {
    const before = new Set((await this.xWindows()).map((w) => w.id));
    await action();
    return waitFor(async () => (await this.xWindows()).find((w) => !before.has(w.id))?.id,
      { timeout, message: 'a new native window' });
  }

  // Position and size of a visible window of this program, from the X server.
  async xGeometry(title) {
    const at = await xdotoolShell('getwindowgeometry', await this.xWindow(title));
    return { x: Number(at.X), y: Number(at.Y), width: Number(at.WIDTH), height: Number(at.HEIGHT) };
  }

  // Waits for a window that its page sizes, then centres, to stand where it
  // stays, and returns its geometry. The window also stands centred before
  // its page sized it, where it first showed, so `sized(geometry)` tells the
  // size the page asked for. The frame (a title bar) shifts the window by a
  // few tens of pixels.
  async xWindowCentred(title, sized) {
    const [screenWidth, screenHeight] = (await xdotool('getdisplaygeometry')).split(' ').map(Number);
    const slack = 64;
    return waitFor(async () => {
      const at = await this.xGeometry(title);
      const dx = at.x + at.width / 2 - screenWidth / 2;
      const dy = at.y + at.height / 2 - screenHeight / 2;
      return Math.abs(dx) <= slack && Math.abs(dy) <= slack && (await sized(at)) ? at : undefined;
    }, { message: `the window "${title}" sized and centred` });
  }

  // This program's pop-up menus on the screen, as X ids: GTK maps each as a
  // window of the pop-up menu type.
  async popupMenus() {
    const menus = [];
    for (const id of await xdotoolLines('search', '--onlyvisible', '--pid', String(this.pid))) {
      const type = await run('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE'], { timeout: 15000 })
        .then(({ stdout }) => stdout, () => '');
      if (type.includes('_NET_WM_WINDOW_TYPE_POPUP_MENU')) menus.push(id);
    }
    return menus;
  }

  // How many pop-up menu requests of the current window's page the program
  // has answered. The count taps the page's bridge messages: an answer that
  // comes before any pick means that no menu showed (the program gives up
  // when it cannot grab the pointer for a second), which waiting longer would
  // not change.
  async answeredMenuRequests() {
    return this.browser.execute(() => {
      if (!window.__e2eMenuRequests) {
        const handler = window.webkit.messageHandlers.velmora;
        const post = handler.postMessage.bind(handler);
        const counts = { answered: 0 };
        handler.postMessage = (text) => {
          const reply = post(text);
          if (JSON.parse(text).op === 'menu.context') {
            const done = () => { counts.answered++; };
            reply.then(done, done);
          }
          return reply;
        };
        window.__e2eMenuRequests = counts;
      }
      return window.__e2eMenuRequests.answered;
    });
  }

  // Opens a native pop-up menu with `open` (a right click on the current
  // window's page), then, once it is shown and has the keyboard, runs
  // `whileShown` and picks the entry at position `pick` (from 1) with the
  // arrow keys, and waits for the menu to go.
  async chooseFromPopupMenu(open, pick, { whileShown } = {}) {
    const answered = await this.answeredMenuRequests();
    await open();
    const outcome = await waitFor(async () => {
      const menus = await this.popupMenus();
      if (menus.length > 0) return { menus };
      return (await this.answeredMenuRequests()) > answered ? { menus: null } : undefined;
    }, { message: 'the pop-up menu' });
    if (outcome.menus === null) {
      throw new Error('the program answered the page\'s pop-up menu request without showing the menu');
    }
    const shown = outcome.menus;
    await whileShown?.();
    for (let i = 0; i < pick; i++) await pressKeys('Down');
    await pressKeys('Return');
    await waitFor(async () => !(await this.popupMenus()).some((id) => shown.includes(id)),
      { message: 'the pop-up menu to close' });
  }

  // Clicks an element with the real pointer, through the X server. Needed for
  // buttons that hide or close their own window: WebKitWebDriver's own click
  // then waits for a rendering update that never comes. Only for windows
  // whose web view fills them (every window but the main one).
  async nativeClick(element, windowTitle) {
    const xid = await this.xWindow(windowTitle);
    const rect = await this.browser.execute((el) => {
      el.scrollIntoView({ block: 'center' });
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, element);
    const at = await this.xGeometry(windowTitle);
    await focusWindow(xid);
    await xdotool('mousemove', '--sync', String(at.x + Math.round(rect.x)),
      String(at.y + Math.round(rect.y)));
    await xdotool('click', '1');
  }

  // The main window's native menu bar, as [{label, items: [...]}].
  async menuBar({ title = 'Velmora' } = {}) {
    const script = path.join(here, '..', 'tools', 'menubar.py');
    const { stdout } = await run(await python(), [script, String(this.pid), '--window', title],
      { timeout: 30000 });
    return JSON.parse(stdout);
  }

  async menuLabels(options) {
    return (await this.menuBar(options)).map((m) => m.label);
  }

  // Screenshot of the whole screen and of the current web view, once the
  // view has drawn its page as it stands.
  async screenshot(name) {
    await renderedFrames(this.browser);
    await screenshotScreen(name);
    await this.browser.saveScreenshot(path.join(env.out, 'screenshots', `${name}.webview.png`));
  }
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('connect', () => { socket.destroy(); resolve(true); });
    socket.on('error', () => resolve(false));
  });
}

let driverCount = 0;
async function startDriver() {
  const port = await freePort();
  // The driver's log also holds what the program prints.
  const logPath = path.join(env.out, 'logs', `webdriver-${process.pid}-${++driverCount}.log`);
  const log = openSync(logPath, 'a');
  const child = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', log, log] });
  closeSync(log);
  try {
    await waitFor(() => accepts(port), { message: `WebKitWebDriver on port ${port}` });
  } catch (error) {
    await stopProcess(child.pid, { grace: 0 });
    throw error;
  }
  return { port, child, logPath };
}

// Ends one process that this harness started, politely first.
// `grace` gives it time to end by itself first.
async function stopProcess(pid, { grace = 5000 } = {}) {
  const gone = async () => !(await isAlive(pid));
  if (await gone()) return;
  try {
    await waitFor(gone, { timeout: grace });
    return;
  } catch {
    // Still there: ask, then insist.
  }
  try { process.kill(pid, 'SIGTERM'); } catch { return; }
  try {
    await waitFor(gone, { timeout: 5000 });
  } catch {
    try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  }
}

async function childPids(parent) {
  try {
    const { stdout } = await run('ps', ['-o', 'pid=', '--ppid', String(parent)]);
    return stdout.split('\n').map((s) => Number(s.trim())).filter((n) => n > 0);
  } catch {
    return [];
  }
}

async function isAlive(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  // A zombie still answers kill 0; its state says it is gone.
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/\) Z /.test(stat);
  } catch {
    return false;
  }
}

// ---------------------------------------------------------------- the page

// Elements found by what the user reads: the visible text of a button, the
// label of a field. Spaces are normalised as the page may wrap them.
export function buttonByText(browser, text) {
  return browser.$(`//button[normalize-space(.)=${xpathString(text)}]`);
}

export function fieldByLabel(browser, label) {
  return browser.$(`//mat-form-field[.//mat-label[normalize-space(.)=${xpathString(label)}]]//input` +
    ` | //label[normalize-space(.)=${xpathString(label)}]/following::input[1]`);
}

export function xpathString(text) {
  if (!text.includes("'")) return `'${text}'`;
  if (!text.includes('"')) return `"${text}"`;
  return `concat(${text.split("'").map((part) => `'${part}'`).join(`, "'", `)})`;
}

// Resolves once the current window's page has rendered two frames: what it
// did before, and whatever that scheduled for its next render, is drawn.
export function renderedFrames(browser) {
  return browser.execute(() => new Promise((resolve) => {
    requestAnimationFrame(() => requestAnimationFrame(() => resolve(true)));
  }));
}

export async function pageText(browser) {
  return browser.execute(() => document.body.innerText);
}

// The text of the first element matching `selector`, white space folded, or
// null when there is none.
export function elementText(browser, selector) {
  return browser.execute((s) => document.querySelector(s)?.textContent
    .replace(/\s+/g, ' ').trim() ?? null, selector);
}

// Waits until the workspace names `name` as the current pupil.
export function waitCurrentPupil(browser, name) {
  return waitFor(async () => (await elementText(browser, '.current-name')) === name,
    { message: `"${name}" current` });
}

export async function waitForText(browser, text, options = {}) {
  return waitFor(async () => (await pageText(browser)).includes(text),
    { message: `the text "${text}" on the page`, ...options });
}

// Creates a shoot the way a user does on the home: types the name, picks the
// parent folder in the native chooser, and waits for the workspace.
export async function createShootThroughHome(app, parentDir, name) {
  const { browser } = app;
  await app.use('main');
  await waitForText(browser, 'Créer un nouveau shoot');
  await fieldByLabel(browser, "Nom de l'école").setValue(name);
  const dialog = await app.expectNewWindow(() =>
    buttonByText(browser, 'Choisir le dossier parent…').click());
  await answerFileChooser(dialog, parentDir);
  await waitFor(async () => !(await pageText(browser)).includes('Créer un nouveau shoot'),
    { message: 'the workspace' });
  // The school menus come with the workspace; accelerators need them.
  await waitFor(async () => (await app.menuLabels()).includes('Élèves'),
    { message: 'the "Élèves" menu' });
  return path.join(parentDir, name.trim());
}

// Opens an existing shoot the way a user does on the home: picks its folder
// in the native chooser and waits for the workspace's pupil list.
export async function openShootThroughHome(app, folder) {
  const { browser } = app;
  await waitForText(browser, 'Ouvrir un shoot existant');
  const dialog = await app.expectNewWindow(() => buttonByText(browser, 'Choisir un dossier…').click());
  await answerFileChooser(dialog, folder);
  await waitForText(browser, 'Liste des élèves');
}

// Chooses an entry of the main window's native menu bar, as a click on it
// would (through the accessibility bus), e.g. chooseMenuEntry(app, 'Exporter',
// 'Exporter la classe…').
export async function chooseMenuEntry(app, menu, entry, { title = 'Velmora' } = {}) {
  const script = path.join(here, '..', 'tools', 'menubar.py');
  await waitFor(async () => {
    await run(await python(), [script, String(app.pid), '--window', title, '--activate', menu, entry],
      { timeout: 30000 });
    return true;
  }, { message: `the menu entry ${menu} > ${entry}` });
}

// Records a photo on a pupil as the capture does, straight in the shoot's
// database: its path relative to the shoot folder, which also serves as the
// preview (a JPEG is its own preview). The file itself is the caller's.
export async function recordPhoto(shootFolder, eleveId, relativePath) {
  const script = [
    'import sqlite3, sys',
    'db = sqlite3.connect(sys.argv[1], timeout=5)',
    "db.execute(\"UPDATE eleve SET photo_path = ?1, preview_path = ?1, photo_assigned_at = datetime('now')\"",
    '           " WHERE id = ?2", (sys.argv[2], int(sys.argv[3])))',
    'db.commit()',
  ].join('\n');
  await run(await python(), ['-c', script, path.join(shootFolder, 'shoot.db'), relativePath,
    String(eleveId)], { timeout: 15000 });
}
