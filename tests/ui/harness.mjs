// Shared pieces of the page's browser tests: a seeded data folder, the program started in
// plain HTTP mode as a child process, the substitute console program, Debian's Chromium
// through playwright-core, waiting on conditions, and screenshots at the two window sizes.
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

const here = path.dirname(new URL(import.meta.url).pathname);
export const ROOT = path.resolve(here, '../..');
export const LANWO_BIN = process.env.LANWO_BIN || path.join(ROOT, 'build-test/lanwo');
// The program with a stand-in for the page flow in its batch seams (see standin_main.cc).
export const STANDIN_BIN = process.env.LANWO_STANDIN_BIN || path.join(ROOT, 'build-test/tests/lanwo_standin');
export const SUBSTITUTE_BIN = process.env.LANWO_SUBSTITUTE_BIN || path.join(ROOT, 'build-test/tests/substitute_console');
export const ARTIFACTS = process.env.LANWO_UI_ARTIFACTS || path.join(ROOT, 'build-test/ui-artifacts');
export const CHROMIUM = process.env.LANWO_UI_CHROMIUM || '/usr/bin/chromium';
// Where the front-end files come from: the program's own copy unless a folder is named.
const WWW = process.env.LANWO_UI_WWW || '';

export const SIZES = [{ w: 1200, h: 840 }, { w: 780, h: 560 }];

export function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'lanwo-ui-'));
}

// A settings record that never reaches outside the machine: the system's Chromium, no
// download address.
export function localSettings(extra) {
  return Object.assign({
    browserPath: path.dirname(CHROMIUM),
    downloadUrl: '/nonexistent-lanwo-download',
    keepBrowser: true,
    loginUrl: '',
    draftOnly: false,
    timeoutSec: 30,
    endpoints: {},
    mockMode: false,
    autoSwitch: false,
  }, extra || {});
}

export function account(fields) {
  return Object.assign({
    id: '', nickName: '', userName: '', headImg: '', token: '', cookies: null, profileDir: '',
    source: '扫码登录', loginAt: '2026-12-01T09:30:00+08:00', lastCheck: '0001-01-01T00:00:00Z',
    valid: true, note: '', videoDir: '', publishLimit: 0, published: 0, disabled: false, group: '', sort: 0,
  }, fields);
}

// Writes store.json into dataDir.
export function seedStore(dataDir, { accounts = [], activeId = '', settings, published, unconfirmed } = {}) {
  fs.mkdirSync(dataDir, { recursive: true });
  const root = { accounts: accounts.map((a, i) => Object.assign({ sort: i }, a)), activeId, settings: localSettings(settings) };
  if (unconfirmed && Object.keys(unconfirmed).length) root.unconfirmed = unconfirmed;
  if (published && Object.keys(published).length) root.published = published;
  fs.writeFileSync(path.join(dataDir, 'store.json'), JSON.stringify(root, null, 2));
}

// The publish key of a file: path, size and modification time in whole seconds.
export function publishKey(file) {
  const st = fs.statSync(file);
  return file + '|' + st.size + '|' + Math.floor(st.mtimeMs / 1000);
}

// A small PNG of one colour.
export function png(w, h, [r, g, b]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const x of buf) c = crcTable[(c ^ x) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const c = Buffer.alloc(4); c.writeUInt32BE(crc(td));
    return Buffer.concat([len, td, c]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0); ihdr.writeUInt32BE(h, 4); ihdr[8] = 8; ihdr[9] = 2;
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) raw.set([r, g, b], y * (w * 3 + 1) + 1 + x * 3);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// Reads a child's standard output until a line matches; answers the match.
function readLine(proc, re, what) {
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(what + ' did not start: ' + out)), 30000);
    proc.stdout.on('data', (d) => {
      out += d.toString();
      const m = out.match(re);
      if (m) { clearTimeout(timer); resolve(m); }
    });
    proc.on('exit', (code) => { clearTimeout(timer); reject(new Error(what + ' exited (' + code + '): ' + out)); });
  });
}

function stopProc(proc) {
  return new Promise((resolve) => {
    if (proc.exitCode !== null || proc.signalCode !== null) { resolve(); return; }
    const kill = setTimeout(() => proc.kill('SIGKILL'), 10000);
    proc.once('exit', () => { clearTimeout(kill); resolve(); });
    proc.kill('SIGTERM');
  });
}

// The program in plain HTTP mode on dataDir; port 0 lets the system choose.
// env adds variables to the program's environment.
export async function startLanwo({ dataDir, port = 0, consoleOrigin, mock = false, env: extraEnv, bin = LANWO_BIN } = {}) {
  const args = ['-data', dataDir, '-devserver', '127.0.0.1:' + port];
  if (mock) args.push('-mock');
  if (WWW) args.push('-www', WWW);
  const env = Object.assign({}, process.env, {
    // Every console request goes to the substitute console, or to a closed port.
    LANWO_CONSOLE_ORIGIN: consoleOrigin || 'http://127.0.0.1:9',
    ASAN_OPTIONS: 'detect_leaks=0',
  }, extraEnv || {});
  const proc = spawn(bin, args, { cwd: path.dirname(dataDir), env, stdio: ['ignore', 'pipe', 'pipe'] });
  let errText = '';
  proc.stderr.on('data', (d) => { errText += d.toString(); });
  const m = await readLine(proc, /http:\/\/127\.0\.0\.1:(\d+)/, 'lanwo');
  const p = Number(m[1]);
  return { url: 'http://127.0.0.1:' + p, port: p, proc, stderr: () => errText, stop: () => stopProc(proc) };
}

export async function startSubstitute() {
  const proc = spawn(SUBSTITUTE_BIN, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const m = await readLine(proc, /http:\/\/127\.0\.0\.1:(\d+)/, 'substitute console');
  const port = Number(m[1]);
  return {
    port,
    // The console's own host name (a loopback name), so its cookies have a domain.
    origin: 'http://mp.lanwo.localhost:' + port,
    control: async (what) => (await fetch('http://127.0.0.1:' + port + '/__control/' + what)).text(),
    stop: () => { proc.stdin.end(); return stopProc(proc); },
  };
}

export async function launchBrowser(extraArgs = []) {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--lang=zh-CN', ...extraArgs] });
}

export async function openPage(browser, url, opts = {}) {
  const context = await browser.newContext(Object.assign({
    viewport: { width: 1200, height: 840 }, acceptDownloads: true, locale: 'zh-CN', timezoneId: 'Asia/Shanghai',
  }, opts));
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  page.on('dialog', (d) => { page.errors.push('native dialog: ' + d.message()); d.dismiss(); });
  await page.goto(url);
  await page.locator('#version').filter({ hasText: 'v2.7.0' }).waitFor();
  return page;
}

// Waits until fn() gives a truthy value (bound generous for a loaded machine).
export async function until(fn, what, timeout = 30000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error('timed out waiting for ' + what + ' (last: ' + (last && last.message ? last.message : JSON.stringify(last)) + ')');
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Waits for a toast with the text that no earlier wait has taken (a toast stays on screen
// for seconds, so one from a step before must not answer for this one).
export async function toastSeen(page, text, kind) {
  const sel = '.toast' + (kind ? '.' + kind : '') + ':not(.taken)';
  const t = page.locator(sel, { hasText: text }).first();
  await t.waitFor({ timeout: 30000 });
  await t.evaluate((e) => e.classList.add('taken')).catch(() => {});
}

export async function api(base, p, body) {
  const r = await fetch(base + p, body === undefined ? {} : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return r.json();
}

// Screenshots of the page as it is at both window sizes; the viewport is set back afterwards.
// prepare(), when given, runs at each size before the picture (to open a menu there).
export async function shoot(page, name, prepare) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const before = page.viewportSize();
  for (const s of SIZES) {
    await page.setViewportSize({ width: s.w, height: s.h });
    if (prepare) await prepare();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.screenshot({ path: path.join(ARTIFACTS, name + '-' + s.w + 'x' + s.h + '.png') });
  }
  await page.setViewportSize(before);
}

// Elements of the page that stick out of the window or of their panel, or overlap a sibling
// region: checked at both sizes. Answers descriptions of the faults.
export async function layoutFaults(page) {
  const faults = [];
  const before = page.viewportSize();
  for (const s of SIZES) {
    await page.setViewportSize({ width: s.w, height: s.h });
    const f = await page.evaluate(() => {
      const out = [];
      const W = window.innerWidth, H = window.innerHeight;
      const box = (sel) => { const e = document.querySelector(sel); return e ? e.getBoundingClientRect() : null; };
      if (document.documentElement.scrollWidth > W + 1) out.push('page scrolls sideways: ' + document.documentElement.scrollWidth + ' > ' + W);
      for (const sel of ['#topbar', '#sidebar', '#curBar', '#videoPane', '#logPanel']) {
        const r = box(sel);
        if (!r) continue;
        if (r.right > W + 1 || r.bottom > H + 1 || r.left < -1 || r.top < -1) out.push(sel + ' outside the window');
      }
      const side = box('#sidebar'), work = box('#work');
      if (side && work && side.right > work.left + 1) out.push('side bar overlaps the work area');
      // Nothing inside a region is wider than the region (long words must wrap or be cut).
      for (const sel of ['#sidebar', '#curBar', '#logPanel', '#topbar']) {
        const p = document.querySelector(sel);
        if (p && p.scrollWidth > p.clientWidth + 1) out.push(sel + ' content wider than the region: ' + p.scrollWidth + ' > ' + p.clientWidth);
      }
      for (const b of document.querySelectorAll('#topbar button, #curBar button')) {
        const r = b.getBoundingClientRect();
        if (r.right > W + 1) out.push('button cut: ' + b.textContent);
      }
      const m = document.querySelector('#modal');
      if (m && !document.querySelector('#modalMask').hidden) {
        const r = m.getBoundingClientRect();
        if (r.right > W || r.bottom > H || r.left < 0 || r.top < 0) out.push('dialog outside the window');
        const body = document.querySelector('#modalBody');
        if (body.scrollWidth > body.clientWidth + 1) out.push('dialog content wider than the dialog');
      }
      return out;
    });
    for (const x of f) faults.push(s.w + 'x' + s.h + ': ' + x);
  }
  await page.setViewportSize(before);
  return faults;
}

// A test's whole set-up: a folder with a data folder and a video folder, the store seeded, the
// program started on it, Chromium and the page opened. seed is an object or a function of the
// folders ({dir, data, videos}) answering one, so that files can be written first (their
// publish keys seeded, say):
//   accounts, activeId, settings, published, unconfirmed   the store (see seedStore)
//   videos      names of files to write into the video folder (64 bytes each), or an object
//               of name -> content
//   dataFiles   an object of name -> content written into the data folder
//   substitute  true: the substitute console started, and the program's console requests sent
//               to it
//   consoleOrigin, mock, env, bin   passed to startLanwo
//   page        options of the page's browser context (see openPage)
// Answers {dir, data, videos, app, sub, browser, page, close}; close() ends what was started
// (app and sub as they are then: a test that starts the program again sets app) and removes
// the folder. A set-up that fails ends what it started.
export async function startSeeded(seed) {
  const dir = tempDir();
  const s = { dir, data: path.join(dir, 'data'), videos: path.join(dir, 'videos'), app: null, sub: null, browser: null, page: null };
  s.close = async () => {
    if (s.browser) await s.browser.close();
    if (s.app) await s.app.stop();
    if (s.sub) await s.sub.stop();
    await removeDir(dir);
  };
  try {
    fs.mkdirSync(s.data, { recursive: true });
    fs.mkdirSync(s.videos, { recursive: true });
    const o = (typeof seed === 'function' ? await seed({ dir, data: s.data, videos: s.videos }) : seed) || {};
    const videos = Array.isArray(o.videos) ? Object.fromEntries(o.videos.map((n) => [n, Buffer.alloc(64)])) : (o.videos || {});
    for (const [name, content] of Object.entries(videos)) fs.writeFileSync(path.join(s.videos, name), content);
    for (const [name, content] of Object.entries(o.dataFiles || {})) fs.writeFileSync(path.join(s.data, name), content);
    seedStore(s.data, { accounts: o.accounts, activeId: o.activeId, settings: o.settings, published: o.published, unconfirmed: o.unconfirmed });
    let consoleOrigin = o.consoleOrigin;
    if (o.substitute) {
      s.sub = await startSubstitute();
      consoleOrigin = s.sub.origin;
    }
    s.app = await startLanwo({ dataDir: s.data, consoleOrigin, mock: o.mock, env: o.env, bin: o.bin });
    s.browser = await launchBrowser();
    s.page = await openPage(s.browser, s.app.url, o.page);
    return s;
  } catch (e) {
    await s.close().catch(() => {});
    throw e;
  }
}

export { stopProc };

// Removes a test's folder. A browser the program started may still be writing its profile for
// a moment after the program ended, so this tries again for a while; a folder that still
// cannot be removed is reported and left.
export async function removeDir(d) {
  if (!d) return;
  const end = Date.now() + 30000;
  for (;;) {
    try {
      fs.rmSync(d, { recursive: true, force: true });
      return;
    } catch (e) {
      if (Date.now() > end) { console.error('could not remove ' + d + ': ' + e.message); return; }
      await new Promise((r) => setTimeout(r, 250));
    }
  }
}
