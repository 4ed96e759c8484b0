// The banners of what a person is needed for, and the daily run's line and dialog, against the
// substitute console: a daily run missed while the program was closed is reported at its start;
// a publish whose account needs a QR login shows the console's code in the main window until
// the phone scans it, and the publish then goes on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { account, api, layoutFaults, shoot, startSeeded, toastSeen, until } from './harness.mjs';

const canBrowse = !!process.env.DISPLAY;
let ui, app, sub, page;

before(async () => {
  if (!canBrowse) return;
  ui = await startSeeded(({ data, videos }) => {
    // The account's browser profile, with no session in it yet.
    fs.mkdirSync(path.join(data, 'profiles', 'login1'), { recursive: true });
    return {
    substitute: true,
    videos: ['第1集.mp4'],
    accounts: [account({ id: 'q00000000001', nickName: '岚沃一号', userName: 'gh_lanwo00001', videoDir: videos, profileDir: path.join(data, 'profiles', 'login1') })],
    activeId: 'q00000000001',
    // Due at midnight every day, last dealt with long ago: today's run was missed.
    settings: { schedule: { on: true, time: '00:00', lastDate: '2000-01-01', retry: 1, intervalMin: 5 } },
    };
  });
  ({ app, sub, page } = ui);
});

after(async () => {
  if (ui) await ui.close();
});

const banners = () => page.locator('#alerts .alert');

test('a daily run missed while the program was closed is a banner until closed', { skip: !canBrowse && 'needs a display' }, async () => {
  await until(async () => (await banners().count()) === 1, 'the missed run reported');
  const b = banners().first();
  assert.match(await b.locator('.alert-title').textContent(), /^每天定时发布/);
  assert.match(await b.locator('.alert-text').textContent(), /00:00 的定时发布没有运行（当时程序没开着），没有补发/);
  assert.match(await page.locator('#scheduleText').textContent(), /^每天 00:00 定时发布 · 下次 \d{4}-\d\d-\d\d 00:00 · 上次 .*：错过了（程序没开着），没有补发$/);
  const st = await api(app.url, '/api/state');
  assert.deepEqual(st.tasks.filter((t) => t.kind === 'batch'), [], 'a missed run was started late');
  assert.deepEqual(await layoutFaults(page), []);
  await shoot(page, 'alert-missed-run');
  await b.locator('[data-dismiss]').click();
  await until(async () => (await banners().count()) === 0, 'closed');
  assert.equal(await page.locator('#alerts').isHidden(), true);
});

test('a QR login a publish waits for is shown in the main window until scanned', { skip: !canBrowse && 'needs a display' }, async () => {
  const r = await api(app.url, '/api/video/publish', { accountId: 'q00000000001', path: '第1集' });
  assert.ok(r.taskId, JSON.stringify(r));
  const wait = page.locator('#alerts .alert-wait');
  // The banner comes while the publish waits; a publish that ended instead says why.
  await until(async () => {
    if ((await wait.count()) > 0) return true;
    const t = await api(app.url, '/api/task?id=' + r.taskId);
    if (t.status !== 'running') throw new Error('the publish ended without asking for a scan: ' + JSON.stringify(t.logs.slice(-6)));
    return false;
  }, 'the wait for a scan', 120000);
  await until(async () => (await wait.locator('img.alert-qr').count()) === 1, 'the code shown', 60000);
  await until(async () => wait.locator('img.alert-qr').evaluate((i) => i.complete && i.naturalWidth > 50), 'the code loaded');
  assert.equal(await wait.locator('.alert-title').textContent().then((t) => t.startsWith('需要扫码登录')), true);
  assert.match(await wait.locator('.alert-text').textContent(), /「岚沃一号」《第1集》：登录态已失效，请用手机微信扫码登录/);
  assert.equal(await wait.locator('[data-dismiss]').count(), 0, 'a wait cannot be closed by hand');
  assert.deepEqual(await layoutFaults(page), []);
  await shoot(page, 'alert-qr-login');
  // The phone scans the code the banner shows.
  assert.equal(await sub.control('scan'), 'ok');
  assert.equal(await sub.control('confirm?account=0'), 'ok');
  await until(async () => (await page.locator('#alerts .alert-wait').count()) === 0, 'the banner gone after the scan', 60000);
  await until(async () => {
    const t = await api(app.url, '/api/task?id=' + r.taskId);
    return t.status !== 'running' && t;
  }, 'the publish ended', 180000);
  const t = await api(app.url, '/api/task?id=' + r.taskId);
  assert.equal(t.status, 'success', JSON.stringify(t.logs.slice(-8)));
});

test('the daily run dialog saves the time and the cap per account and day', { skip: !canBrowse && 'needs a display' }, async () => {
  await page.click('#btnSchedule');
  assert.equal(await page.locator('#modalTitle').textContent(), '每天定时发布');
  await page.fill('#schedTime', '07:45');
  await page.fill('#schedCap', '2');
  assert.deepEqual(await layoutFaults(page), []);
  await shoot(page, 'dialog-schedule');
  await page.click('#schedSave');
  await toastSeen(page, '已设置：每天 07:45 定时发布', 'ok');
  await until(async () => /^每天 07:45 定时发布（每号每天最多 2 条） · 下次 /.test(await page.locator('#scheduleText').textContent()), 'the line shows it');
  const s = await api(app.url, '/api/schedule');
  assert.equal(s.on, true);
  assert.equal(s.dayCap, 2);
  // Bad input is refused with the program's words.
  await page.click('#btnSchedule');
  await page.fill('#schedTime', '7点');
  await page.click('#schedSave');
  await toastSeen(page, '保存失败：每天的时间要写成 09:30 这样', 'err');
  await page.keyboard.press('Escape');
  await until(async () => await page.locator('#modalMask').isHidden(), 'dialog closed');
});

test('the flow check: run from its dialog, then each account\'s last check with its screenshot', { skip: !canBrowse && 'needs a display' }, async () => {
  const opened = async () => (await page.locator('#modalMask').isVisible()) && (await page.locator('#modalTitle').textContent()) === '巡检';
  await page.click('#btnChecks');
  await until(opened, 'the check dialog');
  assert.equal(await page.locator('#checkTable tbody tr').count(), 1);
  assert.match(await page.locator('#checkTable tbody tr').textContent(), /岚沃一号还没巡检过/);
  assert.equal(await page.locator('[data-pick="q00000000001"]').isChecked(), true);
  await page.click('#checkGo');
  await toastSeen(page, '开始巡检 1 个号', 'ok');
  await until(async () => {
    const st = await api(app.url, '/api/state');
    return st.checks && st.checks.q00000000001;
  }, 'the check recorded', 180000);
  const rec = (await api(app.url, '/api/state')).checks.q00000000001;
  assert.equal(rec.ok, true, JSON.stringify(rec));
  assert.equal(rec.step, '07-agreed');
  await until(async () => await page.locator('#modalMask').isHidden(), 'dialog closed');
  await page.click('#btnChecks');
  await until(opened, 'the check dialog again');
  const row = page.locator('#checkTable tbody tr').first();
  assert.match(await row.textContent(), /岚沃一号✓ 通过/);
  await until(async () => row.locator('img.check-shot').evaluate((i) => i.complete && i.naturalWidth > 100), 'the screenshot shown');
  // The daily check of the chosen accounts.
  await page.check('#checkDailyOn');
  await page.fill('#checkDailyTime', '06:30');
  assert.deepEqual(await layoutFaults(page), []);
  await shoot(page, 'dialog-checks');
  await page.click('#checkSaveDaily');
  await toastSeen(page, '已设置：每天 06:30 巡检', 'ok');
  const s = await api(app.url, '/api/schedule');
  assert.equal(s.checkOn, true);
  assert.deepEqual(s.checkIds, ['q00000000001']);
  await until(async () => await page.locator('#modalMask').isHidden(), 'dialog closed');

  // The console's pages redesigned (every class name changed): the check still passes, and its
  // dialog says which controls were found only by their words or place.
  assert.equal(await sub.control('situation?key=redesign&value=classes'), 'ok');
  await page.click('#btnChecks');
  await until(opened, 'the check dialog before the redesigned check');
  assert.equal(await page.locator('#fallbackFinds').count(), 0, 'nothing was found otherwise yet');
  await page.click('#checkGo');
  await toastSeen(page, '开始巡检 1 个号', 'ok');
  await until(async () => {
    const st = await api(app.url, '/api/state');
    return st.checks.q00000000001.dir !== rec.dir && Object.keys(st.fallbackFinds || {}).length > 0;
  }, 'the second check recorded', 180000);
  const again = (await api(app.url, '/api/state')).checks.q00000000001;
  assert.equal(again.ok, true, JSON.stringify(again));
  await until(async () => await page.locator('#modalMask').isHidden(), 'dialog closed');
  await page.click('#btnChecks');
  await until(opened, 'the check dialog after the redesigned check');
  const note = page.locator('#fallbackFinds');
  assert.match(await note.textContent(), /^后台页面可能改版：.*原创声明开关 \d+ 次/);
  assert.deepEqual(await layoutFaults(page), []);
  await shoot(page, 'dialog-checks-redesigned');
  assert.equal(await sub.control('situation?key=redesign&value='), 'ok');
});
