// Settings, statistics with the CSV export, the log panel with task tracking, toasts, and a
// program that stops answering and comes back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { account, api, launchBrowser, layoutFaults, openPage, seedStore, shoot, startLanwo, startSeeded, toastSeen, until } from './harness.mjs';

let ui, dir, data, app, browser, page;

function ymd(d) {
  const p = (n) => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate());
}

before(async () => {
  const today = ymd(new Date());
  const twoDaysAgo = ymd(new Date(Date.now() - 2 * 86400e3));
  const entry = (accountId, nickName, title, at) => ({ accountId, nickName, title, materialId: '', at });
  ui = await startSeeded({
    activeId: 'b00000000001',
    accounts: [
      account({ id: 'b00000000001', nickName: '岚沃一号', userName: 'gh_one', token: 'short' }),
      account({ id: 'b00000000002', nickName: '岚沃"二"号', userName: 'gh_two', disabled: true }),
    ],
    published: {
      '/v/a.mp4|1|1': entry('b00000000001', '岚沃一号', 'He said "hi", then left', today + ' 10:01'),
      '/v/b.mp4|1|1': entry('b00000000001', '岚沃一号', '第二条,带逗号', today + ' 09:00'),
      '/v/c.mp4|1|1': entry('b00000000002', '岚沃"二"号', '<script>alert(1)</script>', twoDaysAgo + ' 20:30'),
    },
  });
  ({ dir, data, app, browser, page } = ui);
});

after(async () => {
  if (ui) await ui.close();
});

test('settings: the dialog shows the stored values, saves the record and reads it back', async () => {
  await page.click('#btnSettings');
  await page.locator('#settingsSave').waitFor();
  assert.equal(await page.locator('#modalTitle').textContent(), '设置');
  assert.equal(await page.locator('#modal').evaluate((m) => m.style.width), '620px');
  assert.equal(await page.locator('.notice').count(), 0, 'no mock notice outside mock mode');
  assert.equal(await page.locator('#setTimeout').inputValue(), '30');
  assert.equal(await page.locator('#setMaxBrowsers').inputValue(), '3');
  const labels = await page.locator('#modalBody [data-ep]').evaluateAll((l) => l.map((e) => e.dataset.ep));
  assert.deepEqual(labels, ['base', 'home', 'videoList', 'accountList', 'accountSwitch']);
  assert.equal(await page.locator('[data-ep=base]').inputValue(), 'http://127.0.0.1:9');
  assert.deepEqual(await layoutFaults(page), []);
  await shoot(page, 'dialog-settings');
  await page.fill('#setBrowserPath', '  /usr/lib  ');
  await page.fill('#setLoginUrl', ' http://127.0.0.1:9/login ');
  await page.fill('#setTimeout', '');
  await page.check('#setKeepBrowser');
  await page.fill('#setMaxBrowsers', '12');
  await page.fill('[data-ep=home]', ' /cgi-bin/home?token={token} ');
  await page.click('#settingsSave');
  await toastSeen(page, '设置已保存', 'ok');
  const s = await api(app.url, '/api/settings');
  assert.equal(s.browserPath, '/usr/lib');
  assert.equal(s.loginUrl, 'http://127.0.0.1:9/login');
  assert.equal(s.timeoutSec, 30, 'an empty timeout is sent as 30');
  assert.equal(s.keepBrowser, true);
  assert.equal(s.maxBrowsers, 12);
  assert.equal(s.endpoints.home, '/cgi-bin/home?token={token}');
  // reopened, the dialog shows what was saved
  await page.click('#btnSettings');
  assert.equal(await page.locator('#setBrowserPath').inputValue(), '/usr/lib');
  assert.equal(await page.locator('#setMaxBrowsers').inputValue(), '12');
  assert.equal(await page.locator('[data-ep=home]').inputValue(), '/cgi-bin/home?token={token}');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#modalMask').isHidden(), true);
  // the log line of the save reaches the application log tab
  await until(async () => (await page.locator('#logLines').textContent()).includes('设置已更新'), 'log line');
});

test('settings: the browser lookup told in this system\'s words; the folder example likewise', async () => {
  const words = await api(app.url, '/api/browser/lookup');
  await page.click('#btnSettings');
  await page.locator('#settingsSave').waitFor();
  const note = await page.locator('#modalBody .note').first().textContent();
  assert.equal(note, words.order);
  assert.ok(note.includes('环境变量 zaduvovevezu'), note);
  for (const w of ['注册表', 'HKCU', '\\']) assert.ok(!note.includes(w), 'the note names ' + w + ': ' + note);
  const pathLabel = page.locator('label.field', { has: page.locator('#setBrowserPath') });
  assert.equal(await pathLabel.locator('.hint').textContent(), words.pathHint);
  assert.equal(await page.locator('#setBrowserPath').getAttribute('placeholder'), '留空自动查找，例如 ' + words.pathExample);
  const urlLabel = page.locator('label.field', { has: page.locator('#setDownloadUrl') });
  assert.equal(await urlLabel.locator('.hint').textContent(), words.urlHint);
  assert.ok(!words.urlHint.includes('lanwobrowser'), words.urlHint);
  const body = await page.locator('#modalBody').evaluate((b) => b.textContent + Array.from(b.querySelectorAll('input'), (i) => i.placeholder).join(' '));
  for (const w of ['注册表', 'HKCU', '\\', 'D:']) assert.ok(!body.includes(w), 'the dialog names ' + w);
  await page.keyboard.press('Escape');
  const folder = await page.locator('#videoDir').getAttribute('placeholder');
  assert.equal(folder, '例如 ' + words.folderExample);
  assert.ok(!folder.includes('E:\\') && !folder.includes('\\'), folder);
});

test('settings: without the program\'s lookup words the page says neutral ones', async () => {
  const context = await browser.newContext({ viewport: { width: 1200, height: 840 }, locale: 'zh-CN', timezoneId: 'Asia/Shanghai' });
  let asked = 0;
  await context.route('**/api/browser/lookup', (route) => { asked++; return route.abort(); });
  const p2 = await context.newPage();
  const errors = [];
  p2.on('pageerror', (e) => errors.push(String(e)));
  try {
    await p2.goto(app.url);
    await p2.locator('#version').filter({ hasText: 'v2.7.0' }).waitFor();
    await until(() => asked >= 1, 'lookup asked');
    await p2.click('#btnSettings');
    await p2.locator('#settingsSave').waitFor();
    assert.ok(asked >= 2, 'asked again when the dialog opens');
    const note = await p2.locator('#modalBody .note').first().textContent();
    assert.ok(note.length > 0);
    const body = await p2.locator('#modalBody').evaluate((b) => b.textContent + Array.from(b.querySelectorAll('input'), (i) => i.placeholder).join(' '));
    for (const w of ['注册表', 'HKCU', '\\', 'D:']) assert.ok(!body.includes(w), 'the dialog names ' + w);
    assert.equal(await p2.locator('#setBrowserPath').getAttribute('placeholder'), '留空自动查找');
    const folder = await p2.locator('#videoDir').getAttribute('placeholder');
    assert.ok(folder && !folder.includes('\\') && !folder.includes('E:'), folder);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test('statistics: figures, seven bars, tables, and the CSV export bytes', async () => {
  await page.click('#btnStats');
  await page.locator('.stat-figs').waitFor();
  const figs = await page.locator('.stat-fig').evaluateAll((l) => l.map((e) => e.innerText.replace(/\s+/g, ' ').trim()));
  assert.deepEqual(figs, ['3条 累计发布', '2条 今日发布', '1 / 2 参与账号 勾选 / 全部', '3条 近 7 天']);
  const bars = await page.locator('.bar-col').evaluateAll((l) => l.map((c) => [c.querySelector('.bar-count').textContent, c.querySelector('.bar').style.height, c.title]));
  assert.equal(bars.length, 7);
  assert.deepEqual(bars[6].slice(0, 2), ['2', '96px']);
  assert.deepEqual(bars[4].slice(0, 2), ['1', '48px']);
  assert.deepEqual(bars[5].slice(0, 2), ['', '0px']);
  assert.match(bars[6][2], /^\d\d-\d\d：2 条$/);
  const accRows = await page.locator('#statAccounts tbody tr').evaluateAll((l) => l.map((r) => Array.from(r.cells, (c) => c.textContent)));
  assert.deepEqual(accRows, [['岚沃一号', '2', '2'], ['岚沃"二"号', '1', '0']]);
  const recent = await page.locator('#statRecent tbody tr').evaluateAll((l) => l.map((r) => r.cells[0].textContent));
  assert.deepEqual(recent, ['He said "hi", then left', '第二条,带逗号', '<script>alert(1)</script>']);
  assert.deepEqual(await layoutFaults(page), []);
  await shoot(page, 'dialog-stats');

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#exportCsv')]);
  const today = new Date().toISOString().slice(0, 10);
  assert.equal(download.suggestedFilename(), '发布记录_' + today + '.csv');
  const file = await download.path();
  const bytes = fs.readFileSync(file);
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'UTF-8 byte-order mark');
  const text = bytes.subarray(3).toString('utf8');
  const t = ymd(new Date());
  const d2 = ymd(new Date(Date.now() - 2 * 86400e3));
  assert.equal(text,
    '"标题","公众号","发表时间"\r\n' +
    '"He said ""hi"", then left","岚沃一号","' + t + ' 10:01"\r\n' +
    '"第二条,带逗号","岚沃一号","' + t + ' 09:00"\r\n' +
    '"<script>alert(1)</script>","岚沃""二""号","' + d2 + ' 20:30"');
  await toastSeen(page, '已导出 CSV', 'ok');
  // In the desktop window the window then tells the page where the file was saved, or why it
  // was not: shown as text.
  const told = (detail) => page.evaluate((d) => window.dispatchEvent(new CustomEvent('lanwo-download', { detail: d })), detail);
  await told({ file: '发布记录 (1).csv', path: '/home/u/下载/<b>"x"</b>/发布记录 (1).csv', error: '' });
  await toastSeen(page, '已保存到 /home/u/下载/<b>"x"</b>/发布记录 (1).csv', 'ok');
  await told({ file: '', path: '', error: '无法创建文件 /home/u/下载/x.csv：权限不够' });
  await toastSeen(page, '保存失败：无法创建文件 /home/u/下载/x.csv：权限不够', 'err');
  assert.equal(await page.locator('.toast b').count(), 0, 'no markup from the path');
  await page.click('#modalFoot button');
  assert.equal(await page.locator('#modalMask').isHidden(), true);
});

test('statistics of an empty ledger: seven empty bars, "近 7 天" 0 and the empty tables', async () => {
  await api(app.url, '/api/video/ledger/reset', {}).catch(() => null);
  const st = await api(app.url, '/api/stats');
  if (st.total !== 0) {
    // the ledger reset endpoint is not part of this build yet: the board is checked on an
    // answer the page reads from a second program started on an empty folder
    const d2 = path.join(dir, 'empty');
    seedStore(d2, {});
    const other = await startLanwo({ dataDir: d2 });
    try {
      const p2 = await openPage(browser, other.url);
      await p2.click('#btnStats');
      await p2.locator('.stat-figs').waitFor();
      await checkEmpty(p2);
      await p2.context().close();
    } finally {
      await other.stop();
    }
    return;
  }
  await page.click('#btnStats');
  await page.locator('.stat-figs').waitFor();
  await checkEmpty(page);
  await page.click('#modalClose');
});

async function checkEmpty(p) {
  const heights = await p.locator('.bar').evaluateAll((l) => l.map((b) => b.style.height));
  assert.deepEqual(heights, Array(7).fill('0px'));
  const counts = await p.locator('.bar-count').allTextContents();
  assert.deepEqual(counts, Array(7).fill(''));
  const figs = await p.locator('.stat-fig .num').allTextContents();
  assert.equal(figs[3], '0');
  assert.equal(await p.locator('#statRecent tbody').textContent(), '还没有发布记录');
  assert.equal(await p.locator('#statAccounts tbody').textContent(), '还没有发布记录');
}

test('log panel: tabs, empty texts, clear, collapse', async () => {
  await page.click('.log-tab[data-tab=app]');
  await until(async () => (await page.locator('#logLines .log-line').count()) > 0, 'app log lines');
  const first = page.locator('#logLines .log-line').first();
  assert.match(await first.locator('.at').textContent(), /^\d\d:\d\d:\d\d$/);
  await page.click('#logClear');
  await until(async () => (await page.locator('#logLines').textContent()) === '（暂无日志）', 'cleared');
  assert.equal((await api(app.url, '/api/logs')).length, 0);
  await page.click('.log-tab[data-tab=task]');
  assert.match(await page.locator('.log-tab[data-tab=task]').getAttribute('class'), /active/);
  assert.equal(await page.locator('#logLines').textContent(), '（还没有任务日志，上传时这里会实时显示进度）');
  await page.click('#logToggle');
  assert.equal(await page.locator('#logToggle').textContent(), '展开');
  assert.equal(Math.round((await page.locator('#logPanel').boundingBox()).height), 37);
  assert.equal(await page.locator('#logLines').isHidden(), true);
  assert.deepEqual(await layoutFaults(page), []);
  await shoot(page, 'log-collapsed');
  await page.click('#logToggle');
  assert.equal(await page.locator('#logToggle').textContent(), '收起');
  assert.equal(Math.round((await page.locator('#logPanel').boundingBox()).height), 158);
});

test('task tracking: a login check is followed to its end in the task tab; the failure stays sticky', async () => {
  // The console origin is a closed port: the check fails, the account becomes invalid.
  await page.click('.log-tab[data-tab=app]');
  await page.click('#btnVerify');
  await toastSeen(page, '正在检查「岚沃一号」的登录态…');
  assert.match(await page.locator('.log-tab[data-tab=task]').getAttribute('class'), /active/, 'the watch opens the task tab');
  await until(async () => (await page.locator('#taskState').textContent()).startsWith('失败：'), 'task failed');
  assert.match(await page.locator('#taskState').getAttribute('class'), /bad/);
  const lines = await page.locator('#logLines .log-line').allTextContents();
  assert.ok(lines[0].includes('请求 http://127.0.0.1:9'), lines.join('\n'));
  assert.equal(await page.locator('#logLines .log-line.err').count(), 1);
  const shown = await page.locator('#taskState').textContent();
  assert.ok(Array.from(shown).length <= '失败：'.length + 47, shown);
  await until(async () => (await page.locator('#accList .acc-sub').first().textContent()).startsWith('可能失效'), 'account invalid');
  // a redraw of a changed view within the sticky time keeps the text
  await api(app.url, '/api/logs/clear', {});
  await page.evaluate(async () => (await import('/state.js')).refresh());
  assert.equal(await page.locator('#taskState').textContent(), shown);
  await shoot(page, 'task-log');
  // "清空" on the task tab empties only the local lines
  await page.click('#logClear');
  assert.equal(await page.locator('#logLines').textContent(), '（还没有任务日志，上传时这里会实时显示进度）');
});

test('a growing log gets its new lines; a log whose oldest lines were dropped is drawn anew', async () => {
  const texts = await page.evaluate(async () => {
    const { S } = await import('/state.js');
    const { drawLogs, setLogTab } = await import('/log.js');
    const L = (from, to) => Array.from({ length: to - from }, (_, i) => ({ at: '10:00:00', text: 'line ' + (from + i) + ' <b>', err: false }));
    const shown = () => Array.from(document.querySelectorAll('#logLines .log-line'), (e) => e.textContent);
    setLogTab('task');
    const out = [];
    S.taskLogs = L(0, 3); drawLogs(); out.push(shown());
    S.taskLogs = L(0, 5); drawLogs(); out.push(shown());
    S.taskLogs = L(2, 6); drawLogs(); out.push(shown());
    S.taskLogs = []; drawLogs(); out.push([document.getElementById('logLines').textContent]);
    setLogTab('app');
    return out;
  });
  const l = (a, b) => Array.from({ length: b - a }, (_, i) => '10:00:00line ' + (a + i) + ' <b>');
  assert.deepEqual(texts, [l(0, 3), l(0, 5), l(2, 6), ['（还没有任务日志，上传时这里会实时显示进度）']]);
});

test('short results: empty, JSON and long texts', async () => {
  const r = await page.evaluate(async () => {
    const { shortResult } = await import('/format.js');
    return [shortResult(''), shortResult('[{"a":1}]'), shortResult('{"x":2}'),
      shortResult('  a \n\t b  '), shortResult('字'.repeat(47)), shortResult('字'.repeat(46))];
  });
  assert.deepEqual(r, ['OK', '已获取结果', '已获取结果', 'a b', '字'.repeat(46) + '…', '字'.repeat(46)]);
});

test('toasts: kinds, width and stacking at the bottom right', async () => {
  await page.evaluate(async () => { const { toast } = await import('/dom.js'); toast('普通'); toast('成功', 'ok'); toast('错误 ' + 'x'.repeat(300), 'err'); });
  const t = page.locator('#toasts .toast');
  await until(async () => (await t.count()) >= 3, 'three toasts');
  const boxes = await t.evaluateAll((l) => l.slice(-3).map((e) => { const r = e.getBoundingClientRect(); return [e.className, r.right, r.bottom, r.width, getComputedStyle(e).backgroundColor]; }));
  const vp = page.viewportSize();
  assert.deepEqual(boxes.map((b) => b[0]), ['toast', 'toast ok', 'toast err']);
  assert.deepEqual(boxes.map((b) => b[4]), ['rgb(29, 36, 48)', 'rgb(6, 138, 75)', 'rgb(179, 48, 42)']);
  for (const b of boxes) assert.ok(Math.abs(vp.width - 18 - b[1]) < 1 && b[3] <= 380, JSON.stringify(b));
  assert.ok(Math.abs(vp.height - 18 - boxes[2][2]) < 1);
  // they go away by themselves
  await until(async () => (await t.count()) === 0, 'toasts gone');
});

test('mock mode: the tag in the top bar and the notice in the settings', async () => {
  const d2 = path.join(dir, 'mock');
  seedStore(d2, {});
  const other = await startLanwo({ dataDir: d2, mock: true });
  try {
    const p2 = await openPage(browser, other.url);
    assert.equal(await p2.locator('#mockTag').isVisible(), true);
    assert.equal(await p2.locator('#mockTag').textContent(), '模拟模式');
    await p2.click('#btnSettings');
    await p2.locator('#settingsSave').waitFor();
    assert.equal(await p2.locator('.notice').textContent(), '当前处于模拟模式：接口根地址会被本地模拟服务器覆盖，实际不会请求微信。');
    assert.deepEqual(p2.errors, []);
    await p2.context().close();
  } finally {
    await other.stop();
  }
});

test('polling sends the tag of the view back; an unchanged view (304) is not parsed or drawn again', async () => {
  await page.evaluate(async () => { window.__draws = 0; (await import('/state.js')).onRedraw(() => { window.__draws++; }); });
  const resp = await page.waitForResponse((r) => r.url().endsWith('/api/state') && r.status() === 304, { timeout: 30000 });
  assert.ok(resp.request().headers()['if-none-match'], 'the tag was sent');
  assert.equal(await page.evaluate(() => window.__draws), 0);
  // a change is drawn at the next poll
  await api(app.url, '/api/account/options', { id: 'b00000000001', note: '新备注' });
  await until(async () => (await page.locator('#accList .acc-note').first().textContent()) === '新备注', 'change drawn');
  assert.ok(await page.evaluate(() => window.__draws) >= 1);
  assert.equal(await page.locator('#connLost').isHidden(), true);
});

test('a program that stops answering: the page says so, keeps the last state, and recovers', async () => {
  const port = app.port;
  await app.stop();
  await until(async () => await page.locator('#connLost').isVisible(), 'lost notice', 30000);
  assert.equal(await page.locator('#accHeader').textContent(), '公众号（2）', 'the last state stays');
  await shoot(page, 'server-down');
  ui.app = app = await startLanwo({ dataDir: data, port });
  await until(async () => await page.locator('#connLost').isHidden(), 'notice gone', 30000);
  assert.equal(await page.locator('#accHeader').textContent(), '公众号（2）');
  assert.deepEqual(page.errors, []);
});
