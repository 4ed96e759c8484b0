// lanwo.exe in its plain HTTP mode under Wine, answered from the Linux side: the state view and
// its tag, settings saved into a data folder with a Chinese name, bad bodies, the Host and
// Origin checks, a file under /files/, and the video folder scan of a Chinese folder.
// Run by ctest (windows.devserver) with LANWO_EXE and WINE set.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const EXE = process.env.LANWO_EXE;
const WINE = process.env.WINE || 'wine';

// Linux paths reach Windows programs under Wine through its drive Z:.
const winPath = (p) => 'Z:' + p;

let dir, data, videos, proc, base, output = '';

function request(method, pathname, { headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const u = new URL(pathname, base);
    const req = http.request({ host: u.hostname, port: u.port, path: u.pathname + u.search, method, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString() }));
    });
    req.on('error', reject);
    req.setTimeout(60000, () => req.destroy(new Error('no answer in 60 s')));
    if (body !== undefined) req.write(body);
    req.end();
  });
}

before(async () => {
  assert.ok(EXE && fs.existsSync(EXE), 'LANWO_EXE names the built program');
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lanwo-win-'));
  data = path.join(dir, '数据 目录');
  videos = path.join(dir, '视频 文件夹');
  fs.mkdirSync(data, { recursive: true });
  fs.mkdirSync(videos, { recursive: true });
  fs.writeFileSync(path.join(videos, '重新思考赚钱这件事.mp4'), Buffer.alloc(2048, 1));
  fs.writeFileSync(path.join(videos, '重新思考赚钱这件事.txt'), '标题：重新思考\n');
  fs.writeFileSync(path.join(data, 'note.txt'), '你好，Windows');
  const account = {
    id: 'w00000000001', nickName: '岚沃一号', userName: 'gh_one', headImg: '', token: '', cookies: null,
    profileDir: '', source: '扫码登录', loginAt: '2026-12-01T09:30:00+08:00', lastCheck: '0001-01-01T00:00:00Z',
    valid: true, note: '', videoDir: winPath(videos), publishLimit: 0, published: 0, disabled: false, group: '', sort: 0,
  };
  fs.writeFileSync(path.join(data, 'store.json'), JSON.stringify({ accounts: [account], activeId: account.id }, null, 2));

  proc = spawn(WINE, [EXE, '-data', winPath(data), '-devserver', '127.0.0.1:0'], {
    env: Object.assign({}, process.env, { LANWO_CONSOLE_ORIGIN: 'http://127.0.0.1:9' }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  base = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no address in 180 s: ' + output)), 180000);
    const look = (d) => {
      output += d.toString();
      const m = output.match(/http:\/\/127\.0\.0\.1:(\d+)/);
      if (m) { clearTimeout(timer); resolve('http://127.0.0.1:' + m[1]); }
    };
    proc.stdout.on('data', look);
    proc.stderr.on('data', look);
    proc.on('exit', (code) => { clearTimeout(timer); reject(new Error('lanwo.exe exited (' + code + '): ' + output)); });
  });
});

after(async () => {
  if (proc && proc.exitCode === null) {
    const gone = new Promise((r) => proc.once('exit', r));
    proc.kill('SIGKILL');
    await gone;
  }
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test('the state view answers, and 304 for its own tag', async () => {
  const r = await request('GET', '/api/state');
  assert.equal(r.status, 200, r.text);
  JSON.parse(r.text);
  assert.match(r.text, /岚沃一号/, 'the stored account is in the view');
  const tag = r.headers.etag;
  assert.ok(tag, 'an ETag');
  const again = await request('GET', '/api/state', { headers: { 'If-None-Match': tag } });
  assert.equal(again.status, 304);
});

test('settings are saved in the data folder with a Chinese name and read back', async () => {
  const got = await request('GET', '/api/settings');
  assert.equal(got.status, 200, got.text);
  const s = JSON.parse(got.text);
  s.timeoutSec = 47;
  const saved = await request('POST', '/api/settings', { headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(s) });
  assert.equal(saved.status, 200, saved.text);
  const back = JSON.parse((await request('GET', '/api/settings')).text);
  assert.equal(back.timeoutSec, 47);
  const onDisk = JSON.parse(fs.readFileSync(path.join(data, 'store.json'), 'utf8'));
  assert.equal(onDisk.settings.timeoutSec, 47);
  assert.deepEqual(fs.readdirSync(data).filter((n) => n.includes('.tmp')), [], 'no temporary file left');
});

test('bad bodies are refused with 400', async () => {
  for (const body of ['{', '[1,2]', '{"timeoutSec":"soon"}']) {
    const r = await request('POST', '/api/settings', { headers: { 'Content-Type': 'application/json' }, body });
    assert.equal(r.status, 400, body + ' -> ' + r.text);
  }
});

test('a foreign Host and a foreign Origin are refused', async () => {
  const host = await request('GET', '/api/state', { headers: { Host: 'evil.example' } });
  assert.equal(host.status, 403);
  const origin = await request('POST', '/api/settings', { headers: { Origin: 'http://evil.example', 'Content-Type': 'application/json' }, body: '{}' });
  assert.equal(origin.status, 403);
});

test('a file of the data folder is served under /files/, the store is not', async () => {
  const f = await request('GET', '/files/note.txt');
  assert.equal(f.status, 200);
  assert.equal(f.text, '你好，Windows');
  const range = await request('GET', '/files/note.txt', { headers: { Range: 'bytes=0-2' } });
  assert.equal(range.status, 206);
  assert.equal(range.text, '你');
  assert.equal((await request('GET', '/files/store.json')).status, 404);
});

test('the video folder scan reads a folder with a Chinese name', async () => {
  const r = await request('GET', '/api/videos?id=w00000000001');
  assert.equal(r.status, 200, r.text);
  const v = JSON.parse(r.text);
  assert.equal(v.error, '');
  assert.equal(v.items.length, 1, r.text);
  assert.match(JSON.stringify(v.items[0]), /重新思考/);
});
