// The video pane: folder, scan, list with covers, options, quota table, single publish
// confirmation, the batch dialog with its plan preview, and the ledger resets.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { account, api, layoutFaults, png, publishKey, shoot, startSeeded, toastSeen, until } from './harness.mjs';

let ui, dir, videos, app, page;
const MARKUP_TITLE = '02 <img src=x onerror="window.__xss=2"> & "quotes"';

before(async () => {
  ui = await startSeeded(({ videos }) => {
    const f1 = path.join(videos, '01 第一条.mp4');
    fs.writeFileSync(f1, Buffer.alloc(1024));
    fs.truncateSync(f1, Math.round(1.5 * 1024 * 1024));
    fs.writeFileSync(path.join(videos, '01 第一条.png'), png(32, 20, [200, 60, 60]));
    fs.writeFileSync(path.join(videos, MARKUP_TITLE + '.mp4'), Buffer.alloc(2048));
    const f3 = path.join(videos, '03 big.mp4');
    fs.writeFileSync(f3, '');
    fs.truncateSync(f3, 2 * 1024 * 1024 * 1024 + 50 * 1024 * 1024);
    const published = {};
    published[publishKey(f1)] = { accountId: 'c00000000001', nickName: '岚沃一号', title: '01 第一条', materialId: '', at: '2026-12-10 08:00' };
    return {
      activeId: 'c00000000001',
      accounts: [
        account({ id: 'c00000000001', nickName: '岚沃一号', userName: 'gh_one', publishLimit: 3, published: 3, group: 'A组' }),
        account({ id: 'c00000000002', nickName: '岚沃二号', userName: 'gh_two', publishLimit: 0, published: 1 }),
        account({ id: 'c00000000003', nickName: '停用号', userName: 'gh_three', disabled: true, valid: false }),
      ],
      published,
    };
  });
  ({ dir, videos, app, page } = ui);
});

after(async () => {
  if (ui) await ui.close();
});

const state = () => api(app.url, '/api/state');
// Whether this build has the publishing endpoints (an unknown /api/ path answers the page).
async function hasEndpoint(p) {
  const r = await fetch(app.url + p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
  return (r.headers.get('content-type') || '').includes('application/json');
}

test('before a scan: the empty list text, the options and their hints', async () => {
  assert.equal(await page.locator('#videoCount').textContent(), '还没有扫描');
  assert.equal(await page.locator('.video-empty').innerText(), '填写素材目录后点「扫描」，这里会列出待发布的视频。\n标题取视频文件名，封面自动找同名 jpg/png；找不到就用网页自动封面。');
  assert.equal(await page.locator('#optOriginal').isChecked(), true);
  assert.equal(await page.locator('#optDirect').isChecked(), true);
  assert.equal(await page.locator('#optAutoSwitch').isChecked(), false);
  assert.equal(await page.locator('#optHints').textContent(), '原创：按原创声明提交，保存时不会弹确认框\u3000|\u3000发布：上传后自动打开发表页并点「发表」');
  await page.uncheck('#optOriginal');
  await page.uncheck('#optDirect');
  assert.equal(await page.locator('#optHints').textContent(), '原创：未勾选，保存后会弹「提交视频」，程序自动点「继续提交」\u3000|\u3000发布：只存进素材库，不发表');
  await page.check('#optOriginal');
  await page.check('#optDirect');
});

test('the auto-switch box stores the setting and shows the stored value', async () => {
  await page.check('#optAutoSwitch');
  await until(async () => (await state()).settings.autoSwitch === true, 'stored on');
  assert.match(await page.locator('#optHints').textContent(), /换号：当前号发满配额后自动换下一个号$/);
  await api(app.url, '/api/settings/autoswitch', { on: false });
  await until(async () => !(await page.locator('#optAutoSwitch').isChecked()), 'redraw shows the stored value');
  assert.doesNotMatch(await page.locator('#optHints').textContent(), /换号/);
});

test('quota table: one row per account, full rows marked, a change is stored', async () => {
  const rows = await page.locator('#quotaTable .quota-row').evaluateAll((l) => l.map((r) => [r.querySelector('.quota-name').textContent, r.querySelector('.quota-pub').textContent, r.querySelector('input').value, r.querySelector('.quota-left').textContent, r.classList.contains('full')]));
  assert.deepEqual(rows, [['岚沃一号', '已发 3', '3', '剩 0', true], ['岚沃二号', '已发 1', '0', '不限', false], ['停用号', '已发 0', '0', '不限', false]]);
  const input = page.locator('#quotaTable .quota-row').nth(1).locator('input');
  await input.fill('4');
  await input.press('Enter');
  await until(async () => (await state()).accounts[1].publishLimit === 4, 'quota stored');
  await until(async () => (await page.locator('#quotaTable .quota-row').nth(1).locator('.quota-left').textContent()) === '剩 3', 'left redrawn');
  const input0 = page.locator('#quotaTable .quota-row').nth(2).locator('input');
  await input0.fill('6');
  await input0.press('Enter');
  await until(async () => (await state()).accounts[2].publishLimit === 6, 'quota 6 stored');
  await input0.fill('-5');
  await input0.press('Enter');
  await until(async () => (await state()).accounts[2].publishLimit === 0, 'negative becomes 0');
});

test('folder and scan: the list with covers, sizes, tags and the published row', async () => {
  await page.fill('#videoDir', '   ');
  await page.click('#btnScan');
  await toastSeen(page, '请填写素材目录', 'err');
  await page.fill('#videoDir', videos);
  await page.press('#videoDir', 'Enter');
  await toastSeen(page, '扫描到 3 条视频', 'ok');
  assert.equal((await state()).accounts[0].videoDir, videos);
  assert.equal(await page.locator('#videoCount').textContent(), '共 3 条');
  const rows = page.locator('#videoList .video-row');
  assert.equal(await rows.count(), 3);
  const titles = await page.locator('.video-title > span:first-child').allTextContents();
  assert.deepEqual(titles, ['01 第一条', MARKUP_TITLE, '03 big']);
  const subs = await page.locator('.video-sub').allTextContents();
  assert.match(subs[0], /^1\.5 MB · 封面：同名图 · \d{4}-\d\d-\d\d \d\d:\d\d$/);
  assert.match(subs[1], /^0\.0 MB · 封面：自动生成 · /);
  assert.match(subs[2], /^2\.05 GB · 封面：自动生成 · /);
  // the cover is loaded through the local image endpoint; no cover shows "自动"
  const img = rows.nth(0).locator('.thumb img');
  await img.scrollIntoViewIfNeeded();
  await until(() => img.evaluate((i) => i.complete && i.naturalWidth === 32), 'cover loaded');
  assert.equal(await rows.nth(0).locator('.thumb').getAttribute('title'), path.join(videos, '01 第一条.png'));
  assert.equal(await rows.nth(1).locator('.thumb').textContent(), '自动');
  assert.equal(await rows.nth(1).locator('.thumb').getAttribute('title'), '无同名封面，使用网页自动封面');
  // published: tag with its tooltip, reduced opacity
  assert.equal(await rows.nth(0).locator('.tag').textContent(), '已发布');
  assert.equal(await rows.nth(0).locator('.tag').getAttribute('title'), '岚沃一号 2026-12-10 08:00');
  assert.equal(await rows.nth(0).evaluate((r) => getComputedStyle(r).opacity), '0.62');
  assert.equal(await rows.nth(1).locator('.tag').count(), 0);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.deepEqual(await layoutFaults(page), []);
  await shoot(page, 'video-pane');
});

test('the folder field keeps what is typed while it has the focus', async () => {
  await page.fill('#videoDir', '/typed/but/not/saved');
  await page.evaluate(async () => (await import('/state.js')).refresh(true));
  assert.equal(await page.locator('#videoDir').inputValue(), '/typed/but/not/saved');
  await page.locator('#videoDir').blur();
  await page.evaluate(async () => (await import('/state.js')).refresh(true));
  assert.equal(await page.locator('#videoDir').inputValue(), videos);
});

test('a scan that fails shows the error and an empty list', async () => {
  await page.fill('#videoDir', path.join(dir, 'missing'));
  await page.click('#btnScan');
  await toastSeen(page, '扫描失败：', 'err');
  assert.equal(await page.locator('#videoList .video-row').count(), 0);
  assert.equal(await page.locator('#videoCount').textContent(), '还没有扫描');
  await page.fill('#videoDir', videos);
  await page.click('#btnScan');
  await toastSeen(page, '扫描到 3 条视频', 'ok');
});

test('single publish asks first; a second one while busy is refused without a request', async () => {
  const rows = page.locator('#videoList .video-row');
  await rows.nth(1).locator('button').click();
  assert.equal(await page.locator('#modalTitle').textContent(), '确认发布这条视频？');
  assert.equal(await page.locator('#modalBody').textContent(), '《' + MARKUP_TITLE + '》会先上传到素材库，再打开发表页点「发表」，真正发布到「岚沃一号」。发表后不可撤回。');
  assert.equal(await page.locator('#modalFoot .primary').textContent(), '确认发布');
  assert.deepEqual(await layoutFaults(page), []);
  await shoot(page, 'dialog-publish');
  await page.click('#modalFoot button:not(.primary)');
  await page.uncheck('#optDirect');
  await rows.nth(1).locator('button').click();
  assert.equal(await page.locator('#modalTitle').textContent(), '确认只上传素材？');
  assert.equal(await page.locator('#modalFoot .primary').textContent(), '只上传');
  await page.keyboard.press('Escape');
  await page.check('#optDirect');
  let sent = 0;
  page.on('request', (r) => { if (r.url().includes('/api/video/publish')) sent++; });
  await page.evaluate(async () => { (await import('/video.js')).VS.busy = true; });
  await rows.nth(2).locator('button').click();
  await toastSeen(page, '已有任务在跑，稍等', 'err');
  assert.equal(await page.locator('#modalMask').isHidden(), true);
  await page.evaluate(async () => { (await import('/video.js')).VS.busy = false; });
  assert.equal(sent, 0);
});

test('batch dialog: participating accounts, fields, and the plan preview', async () => {
  let planBody = null;
  const onPlan = (r) => { if (r.url().endsWith('/api/video/batch/plan') && !planBody) planBody = r.postDataJSON(); };
  page.on('request', onPlan);
  await page.click('#btnBatch');
  await page.locator('#batchGo').waitFor();
  page.off('request', onPlan);
  assert.equal(await page.locator('#modalTitle').textContent(), '开始批量发布');
  // The accounts and the count are those of the program's plan: 岚沃一号 has used up its
  // quota (3 of 3), so both videos go to 岚沃二号.
  assert.equal(await page.locator('#modalBody > div').first().textContent(), '待发布 2 条，将分配给：岚沃二号');
  const plan = await api(app.url, '/api/video/batch/plan', planBody);
  assert.deepEqual([...new Set(plan.jobs.map((j) => j.nickName))], ['岚沃二号']);
  assert.equal(plan.jobs.length, 2);
  assert.match(await page.locator('#batchStart').inputValue(), /^\d\d:\d\d$/);
  assert.equal(await page.locator('#batchStart').getAttribute('placeholder'), '留空=立即开始');
  assert.equal(await page.locator('#batchInterval').inputValue(), '30');
  assert.equal(await page.locator('#batchRetry').inputValue(), '2');
  assert.equal(await page.locator('#batchQueue').inputValue(), '最多 2 条');
  assert.equal(await page.locator('#batchOriginal').isChecked(), true);
  assert.equal(await page.locator('#planBox').isHidden(), true, 'the preview starts closed');
  await page.click('#planToggle');
  await until(async () => !(await page.locator('#planBox').textContent()).startsWith('正在计算'), 'plan answered');
  if (await hasEndpoint('/api/video/batch/plan')) {
    const jobs = await page.locator('#planJobs tbody tr').count();
    assert.ok(jobs >= 1);
  } else {
    assert.match(await page.locator('#planBox').textContent(), /^预览失败：/);
  }
  assert.deepEqual(await layoutFaults(page), []);
  await shoot(page, 'dialog-batch');
  await page.click('#modalFoot button:not(.primary)');
});

test('batch with the "未分组" filter: the request carries onlyUngrouped and an empty group', async () => {
  // The only ungrouped account taking part, 岚沃二号, gets the folder, so that the plan has
  // its videos; it leaves the batches before the start, which the program then refuses:
  // nothing is published here.
  await api(app.url, '/api/account/videodir', { id: 'c00000000002', dir: videos });
  await page.selectOption('#groupFilter', '__none__');
  let body = null;
  await page.route('**/api/video/batch', async (route) => { body = route.request().postDataJSON(); await route.continue(); });
  await page.click('#btnBatch');
  await page.locator('#batchGo').waitFor();
  assert.equal(await page.locator('#modalBody > div').first().textContent(), '待发布 2 条，将分配给：岚沃二号');
  await api(app.url, '/api/account/options', { id: 'c00000000002', disabled: true });
  await page.fill('#batchStart', '  ');
  await page.fill('#batchInterval', '-3');
  const answered = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/video/batch', { timeout: 30000 });
  await page.click('#batchGo');
  await until(() => body, 'batch request');
  assert.deepEqual(body, { group: '', onlyUngrouped: true, original: true, startAt: '', intervalMin: 0, retry: 2 });
  await page.unroute('**/api/video/batch');
  if (!(await hasEndpoint('/api/video/batch'))) {
    // without the endpoint the start fails and the bar is restored
    await until(async () => !(await page.locator('#btnBatch').isDisabled()), 'start restored');
  } else {
    await until(async () => !(await page.locator('#btnBatch').isDisabled()), 'batch finished', 60000);
  }
  await page.selectOption('#groupFilter', '');
  await answered; // the start was refused before 岚沃二号 takes part again
  await api(app.url, '/api/account/options', { id: 'c00000000002', disabled: false });
  await api(app.url, '/api/account/videodir', { id: 'c00000000002', dir: '' });
});

test('no participating account: the batch is refused with the hint', async () => {
  await page.selectOption('#groupFilter', 'A组');
  await api(app.url, '/api/account/options', { id: 'c00000000001', disabled: true });
  await until(async () => (await page.locator('#checkedCount').textContent()) === '1 个参与发布', 'redraw');
  await page.click('#btnBatch');
  // the hint is the program's answer to the plan of this batch
  await toastSeen(page, /^没有被勾选参与发布的公众号（或该分组下没有可用账号）$/, 'err');
  assert.equal(await page.locator('#modalMask').isHidden(), true, 'no dialog');
  await page.selectOption('#groupFilter', '');
  await api(app.url, '/api/account/options', { id: 'c00000000001', disabled: false });
});

test('selecting an account with another folder empties the list until the next scan', async () => {
  await page.locator('#accList .acc-row').nth(1).click();
  await toastSeen(page, '已切换到「岚沃二号」', 'ok');
  assert.equal(await page.locator('#videoDir').inputValue(), '');
  assert.equal(await page.locator('#videoList .video-row').count(), 0);
  assert.equal(await page.locator('#videoCount').textContent(), '还没有扫描');
  assert.deepEqual(page.errors, []);
});

test('"全部清零": every account\'s count and the ledger cleared by one request', async () => {
  assert.ok((await state()).accounts.some((a) => a.published > 0), 'counts to clear');
  assert.ok((await api(app.url, '/api/stats')).total > 0, 'a ledger entry to clear');
  const sent = [];
  const onRequest = (r) => {
    const p = new URL(r.url()).pathname;
    if (p === '/api/account/resetpublished' || p === '/api/video/ledger/reset') sent.push([p, r.postData()]);
  };
  page.on('request', onRequest);
  await page.click('#btnResetAll');
  assert.equal(await page.locator('#modalTitle').textContent(), '全部清零？');
  await page.click('#modalFoot .primary');
  await toastSeen(page, '已全部清零', 'ok');
  page.off('request', onRequest);
  assert.deepEqual(sent, [['/api/video/ledger/reset', '{"counts":true}']]);
  assert.equal(sent.filter(([p]) => p === '/api/account/resetpublished').length, 0);
  assert.deepEqual((await state()).accounts.map((a) => a.published), [0, 0, 0]);
  assert.equal((await api(app.url, '/api/stats')).total, 0);
  // the page shows it: the quota table's counts, and no video of the folder is published
  await until(async () => (await page.locator('#quotaTable .quota-pub').allTextContents()).join() === '已发 0,已发 0,已发 0', 'quota table');
  await page.locator('#accList .acc-row').nth(0).click();
  await toastSeen(page, '已切换到「岚沃一号」', 'ok');
  await page.click('#btnScan');
  await toastSeen(page, '扫描到 3 条视频', 'ok');
  assert.equal(await page.locator('#videoList .video-row.published').count(), 0);
  assert.deepEqual(page.errors, []);
});
