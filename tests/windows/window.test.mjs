// lanwo.exe in its desktop mode under Wine, with a stand-in for the window's browser
// (standin_browser.exe, named chrome.exe in the folder the settings' browser path names; Wine
// has no Edge, so the resolver's browser is the window's). The stand-in records its arguments
// and what the page's server answered it, sets the window's size over the DevTools pipe and
// changes a setting, then ends, as a user closing the window. lanwo.exe must then end by itself.
// Run by ctest (windows.window) with LANWO_EXE, STANDIN_EXE and WINE set.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const EXE = process.env.LANWO_EXE;
const STANDIN = process.env.STANDIN_EXE;
const WINE = process.env.WINE || 'wine';
const XVFB_RUN = ['/usr/bin/xvfb-run', '/bin/xvfb-run'].find((p) => fs.existsSync(p));

// Linux paths reach Windows programs under Wine through its drive Z:.
const winPath = (p) => 'Z:' + p;
// Windows paths compared: one separator, one letter case.
const norm = (p) => p.replace(/\\/g, '/').toLowerCase();

// One start of lanwo.exe in desktop mode with the stand-in as its window browser; resolves
// when lanwo.exe has ended (the bound is only for a program that never ends: a loaded machine
// starting Wine is slow).
// Message boxes need a display, and Wine's desktop takes its display from the first program
// of a wineserver: a run with a display gets a Wine prefix (and so a wineserver) of its own,
// made once beside the usual one, so that the programs of other tests (started without a
// display, on the usual prefix) cannot be the first.
async function displayPrefix() {
  const prefix = (process.env.WINEPREFIX || path.join(os.homedir(), '.wine')) + '-display';
  if (!fs.existsSync(path.join(prefix, 'system.reg'))) {
    const boot = spawn(WINE.replace(/wine(64)?$/, 'wineboot'), ['-i'], {
      env: Object.assign({}, process.env, { WINEPREFIX: prefix }), stdio: 'ignore',
    });
    const code = await new Promise((resolve) => boot.on('exit', resolve));
    assert.equal(code, 0, 'wineboot -i made the display prefix');
  }
  // The wineserver wineboot started (without a display) must be gone first.
  const wait = spawn(WINE.replace(/wine(64)?$/, 'wineserver'), ['-w'], {
    env: Object.assign({}, process.env, { WINEPREFIX: prefix }), stdio: 'ignore',
  });
  await new Promise((resolve) => wait.on('exit', resolve));
  return prefix;
}

async function runWindow(base, mode, { extraEnv = {}, display = false } = {}) {
  const r = { data: path.join(base, '数据 目录'), browserDir: path.join(base, '浏览器'), outFile: path.join(base, 'standin.txt'), output: '', lines: [] };
  fs.mkdirSync(r.data, { recursive: true });
  fs.mkdirSync(r.browserDir, { recursive: true });
  fs.copyFileSync(STANDIN, path.join(r.browserDir, 'chrome.exe'));
  // A stored settings record needs its endpoints table to count (the defaults fill it).
  const settings = { browserPath: winPath(r.browserDir), endpoints: {} };
  fs.writeFileSync(path.join(r.data, 'store.json'), JSON.stringify({ accounts: [], settings }, null, 2));
  const env = Object.assign({}, process.env, {
    LANWO_CONSOLE_ORIGIN: 'http://127.0.0.1:9', LANWO_STANDIN_OUT: winPath(r.outFile), LANWO_STANDIN_MODE: mode,
  }, extraEnv, display ? { WINEPREFIX: await displayPrefix() } : {});
  // With a display (a virtual one of its own) message boxes are shown; without one they
  // answer at once.
  const cmd = display ? [XVFB_RUN, '-a', WINE, EXE] : [WINE, EXE];
  const child = spawn(cmd[0], [...cmd.slice(1), '-data', winPath(r.data)], { env, stdio: ['ignore', 'pipe', 'pipe'], detached: display });
  child.group = display;
  running.push(child);
  child.stdout.on('data', (d) => { r.output += d.toString(); });
  child.stderr.on('data', (d) => { r.output += d.toString(); });
  r.exit = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('lanwo.exe did not end in 300 s: ' + r.output)), 300000);
    child.on('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal }); });
  });
  if (fs.existsSync(r.outFile)) {
    r.lines = fs.readFileSync(r.outFile, 'utf8').split('\n').filter((l) => l).map((l) => {
      const eq = l.indexOf('=');
      return { key: l.slice(0, eq), value: l.slice(eq + 1) };
    });
  }
  return r;
}

const running = [];
let dir, data, browserDir, outFile, exit, output, lines;
const one = (key, from = lines) => {
  const hit = from.filter((l) => l.key === key);
  assert.equal(hit.length, 1, `one ${key} line in ${JSON.stringify(from)}`);
  return hit[0].value;
};

before(async () => {
  assert.ok(EXE && fs.existsSync(EXE), 'LANWO_EXE names the built program');
  assert.ok(STANDIN && fs.existsSync(STANDIN), 'STANDIN_EXE names the stand-in browser');
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lanwo-window-'));
  const r = await runWindow(path.join(dir, 'ends'), 'exit');
  ({ data, browserDir, outFile, exit, output, lines } = r);
});

after(async () => {
  for (const p of running) {
    if (p.exitCode === null && p.signalCode === null) {
      const gone = new Promise((r) => p.once('exit', r));
      if (p.group) process.kill(-p.pid, 'SIGKILL');
      else p.kill('SIGKILL');
      await gone;
    }
  }
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test('the program ended by itself once its window browser had ended', () => {
  assert.deepEqual(exit, { code: 0, signal: null }, output);
  assert.equal(one('done'), '1', 'the stand-in did all its part');
});

test('the window browser was started in app mode on the loopback server, with its own profile', () => {
  const args = lines.filter((l) => l.key === 'arg').map((l) => l.value);
  assert.equal(norm(args[0]), norm(winPath(path.join(browserDir, 'chrome.exe'))), 'the resolved browser');
  const app = args.filter((a) => a.startsWith('--app='));
  assert.equal(app.length, 1, args.join(' '));
  assert.match(app[0], /^--app=http:\/\/127\.0\.0\.1:\d+\/\?lanwo-key=[0-9a-f]{64}$/);
  const profile = args.filter((a) => a.startsWith('--user-data-dir='));
  assert.equal(profile.length, 1, args.join(' '));
  assert.equal(norm(profile[0].slice('--user-data-dir='.length)), norm(winPath(path.join(data, 'window-profile'))));
  assert.ok(fs.statSync(path.join(data, 'window-profile')).isDirectory(), 'the profile folder was made');
  assert.ok(args.includes('--window-size=1200,840'), args.join(' '));
  assert.ok(args.includes('--no-first-run'), args.join(' '));
  assert.ok(args.includes('--remote-debugging-pipe'), args.join(' '));
  assert.ok(args.some((a) => /^--remote-debugging-io-pipes=\d+,\d+$/.test(a)), args.join(' '));
});

test('the first address sets the secret as a strict cookie and sends the window to the start page', () => {
  assert.equal(one('key.status'), '303');
  assert.equal(one('key.location'), '/');
  const secret = lines.find((l) => l.key === 'arg' && l.value.startsWith('--app=')).value.split('lanwo-key=')[1];
  const cookie = one('key.cookie');
  const parts = cookie.split(';').map((p) => p.trim());
  assert.equal(parts[0], 'lanwo-window=' + secret);
  assert.ok(parts.includes('HttpOnly'), cookie);
  assert.ok(parts.includes('SameSite=Strict'), cookie);
  assert.ok(parts.includes('Path=/'), cookie);
  assert.equal(one('start.status'), '200');
  assert.equal(one('start.page'), '1', 'the start page is the page');
  assert.equal(one('state.cookie'), '200');
});

test('requests without the right cookie are refused', () => {
  assert.equal(one('state.none'), '403');
  assert.equal(one('state.wrong'), '403');
  assert.equal(one('page.none'), '403');
  assert.equal(one('key.wrong'), '403');
  assert.equal(one('origin.foreign'), '403', 'the Origin check stays on top of the secret');
  assert.ok(!output.includes(one('key.cookie').split(';')[0].split('=')[1]), 'the secret is not in the output');
});

test('the window size goes to the browser over the DevTools pipe, within the bounds', () => {
  assert.equal(one('size.ok'), '200');
  assert.equal(one('size.small'), '400');
  const bounds = lines.filter((l) => l.key === 'bounds').map((l) => JSON.parse(l.value));
  assert.ok(bounds.length >= 1, JSON.stringify(lines));
  const last = bounds[bounds.length - 1];
  assert.equal(last.windowId, 7);
  assert.equal(last.bounds.width, 1000);
  assert.equal(last.bounds.height, 700);
  assert.ok(!bounds.some((b) => b.bounds.width === 599), 'a size out of bounds never reaches the browser');
});

test('a setting changed from the window is in the saved store', () => {
  assert.equal(one('settings.get'), '200');
  assert.equal(one('settings.post'), '200');
  const onDisk = JSON.parse(fs.readFileSync(path.join(data, 'store.json'), 'utf8'));
  assert.equal(onDisk.settings.timeoutSec, 53);
  assert.equal(norm(onDisk.settings.browserPath), norm(winPath(browserDir)));
  assert.deepEqual(fs.readdirSync(data).filter((n) => n.includes('.tmp')), [], 'no temporary file left');
  // The closing save (Shutdown) came after the stand-in's last line.
  assert.ok(fs.statSync(path.join(data, 'store.json')).mtimeMs >= fs.statSync(outFile).mtimeMs, 'saved at the close');
});

test('without Edge or any other browser the start ends with the reason, and starts nothing', async () => {
  const bare = fs.mkdtempSync(path.join(os.tmpdir(), 'lanwo-nobrowser-'));
  try {
    const env = Object.assign({}, process.env, { LANWO_CONSOLE_ORIGIN: 'http://127.0.0.1:9' });
    // No display: the box that offers Edge's download page cannot be shown and answers at once.
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    delete env.zaduvovevezu;
    const child = spawn(WINE, [EXE, '-data', winPath(bare)], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let text = '';
    child.stdout.on('data', (d) => { text += d.toString(); });
    child.stderr.on('data', (d) => { text += d.toString(); });
    const end = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('lanwo.exe did not end in 300 s: ' + text)); }, 300000);
      child.on('exit', (code, signal) => { clearTimeout(timer); resolve({ code, signal }); });
    });
    assert.deepEqual(end, { code: 0, signal: null }, text);
    assert.match(text, /界面启动失败: 没有找到 Microsoft Edge/);
    assert.ok(!fs.existsSync(path.join(bare, 'window-profile')), 'no window browser was prepared');
  } finally {
    fs.rmSync(bare, { recursive: true, force: true });
  }
});

test('a browser that stays after its last page closed is told to close, and the program ends', async () => {
  const r = await runWindow(path.join(dir, 'stays'), 'stay');
  assert.deepEqual(r.exit, { code: 0, signal: null }, r.output);
  assert.equal(one('done', r.lines), '1');
  assert.equal(one('close', r.lines), 'Browser.close', 'the program asked the browser to close');
  const onDisk = JSON.parse(fs.readFileSync(path.join(r.data, 'store.json'), 'utf8'));
  assert.equal(onDisk.settings.timeoutSec, 53);
});

const boxSkip = !XVFB_RUN ? 'xvfb-run is not installed' : false;
test('a message box open when the window closes is answered, and the program ends', { skip: boxSkip }, async () => {
  // The release service says a newer version exists: its prompt (a Yes/No box) comes up a few
  // seconds after the start, while the window runs; the stand-in ends once it is on the screen.
  const index = JSON.stringify({ version: '9.9.0', url: 'http://127.0.0.1:9/dl/lanwo-9.9.0.bin', notes: '新功能' });
  const seen = [];
  const srv = http.createServer((req, res) => {
    seen.push(req.url);
    res.writeHead(req.url === '/lanwo/index.json' ? 200 : 404, { 'Content-Type': 'application/json', Connection: 'close' });
    res.end(req.url === '/lanwo/index.json' ? index : '{}');
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  try {
    const r = await runWindow(path.join(dir, 'box'), 'box', {
      display: true,
      extraEnv: { LANWO_UPDATE_BASE: 'http://127.0.0.1:' + srv.address().port, LANWO_STANDIN_BOX: '发现新版本' },
    });
    assert.deepEqual(r.exit, { code: 0, signal: null }, r.output);
    assert.ok(seen.includes('/lanwo/index.json'), 'the release index was asked for');
    assert.equal(one('box', r.lines), 'shown', 'the prompt was on the screen when the window closed: ' + r.output);
    assert.deepEqual(fs.readdirSync(r.data).filter((n) => n === 'updates'), [], 'the prompt was answered No: nothing downloaded');
  } finally {
    srv.close();
  }
});
