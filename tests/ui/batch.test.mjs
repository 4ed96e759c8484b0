// The batch parts of the video pane: the plan preview, the pending banner with resume and
// discard, and a batch followed to its end. Where this build of the program has no batch
// endpoints yet, the page's requests to them are answered here with the documented answers;
// the tasks the page then follows are real tasks of the program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { account, api, launchBrowser, layoutFaults, openPage, seedStore, shoot, startLanwo, tempDir, toastSeen, until, removeDir } from './harness.mjs';

let dir, app, browser, page, real;

before(async () => {
  dir = tempDir();
  const data = path.join(dir, 'data');
  const videos = path.join(dir, 'videos');
  fs.mkdirSync(videos, { recursive: true });
  for (const n of ['a', 'b', 'c']) fs.writeFileSync(path.join(videos, n + '.mp4'), Buffer.alloc(64));
  seedStore(data, {
    activeId: 'e00000000001',
    accounts: [
      account({ id: 'e00000000001', nickName: '岚沃一号', userName: 'gh_one', videoDir: videos }),
      account({ id: 'e00000000002', nickName: '岚沃二号', userName: 'gh_two' }),
    ],
  });
  app = await startLanwo({ dataDir: data });
  const r = await fetch(app.url + '/api/batch/pending');
  real = (r.headers.get('content-type') || '').includes('application/json');
  browser = await launchBrowser();
  page = await openPage(browser, app.url);
});

after(async () => {
  if (browser) await browser.close();
  if (app) await app.stop();
  await removeDir(dir);
});

// A real task of the program that ends by itself (a login check against a closed port).
async function realTask() {
  return (await api(app.url, '/api/account/verify', { id: 'e00000000002' })).taskId;
}

const json = (body) => ({ status: 200, contentType: 'application/json; charset=utf-8', body: JSON.stringify(body) });

test('plan preview: which video goes where and when, the videos left out and why', async (t) => {
  if (real) { t.skip('checked against the program\'s own plan in the batch run tests'); return; }
  let planBody = null;
  await page.route('**/api/video/batch/plan', (route) => {
    planBody = route.request().postDataJSON();
    route.fulfill(json({
      startAt: '2026-12-15T09:30:00+08:00',
      jobs: [
        { path: '/v/a.mp4', title: 'a <img src=x onerror="window.__xss=3">', accountId: 'e00000000001', nickName: '岚沃一号', at: '2026-12-15T09:30:00+08:00' },
        { path: '/v/b.mp4', title: 'b', accountId: 'e00000000002', nickName: '岚沃二号', at: '2026-12-15T10:00:00+08:00' },
      ],
      skipped: [{ path: '/v/c.mp4', title: 'c', accountId: 'e00000000001', nickName: '岚沃一号', reason: '配额已满' }],
    }));
  });
  await page.click('#btnBatch');
  await page.locator('#batchGo').waitFor();
  assert.equal(await page.locator('#planBox').isHidden(), true);
  await page.fill('#batchStart', '09:30');
  await page.click('#planToggle');
  await page.locator('#planJobs').waitFor();
  assert.deepEqual(planBody, { group: '', onlyUngrouped: false, original: true, startAt: '09:30', intervalMin: 30, retry: 2 });
  const jobs = await page.locator('#planJobs tbody tr').evaluateAll((l) => l.map((r) => Array.from(r.cells, (c) => c.textContent)));
  assert.equal(jobs.length, 2);
  assert.deepEqual(jobs[0].slice(0, 3), ['1', 'a <img src=x onerror="window.__xss=3">', '岚沃一号']);
  assert.match(jobs[0][3], /^\d\d-\d\d \d\d:\d\d$/);
  const skipped = await page.locator('#planSkipped tbody tr').evaluateAll((l) => l.map((r) => Array.from(r.cells, (c) => c.textContent)));
  assert.deepEqual(skipped, [['c', '岚沃一号', '配额已满']]);
  assert.match(await page.locator('#planNote').textContent(), /^将发 2 条，跳过 1 条，\d\d-\d\d \d\d:\d\d 开始$/);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  // a changed field asks again
  await page.fill('#batchInterval', '0');
  await page.locator('#batchInterval').blur();
  await until(() => planBody && planBody.intervalMin === 0, 'plan asked again');
  assert.deepEqual(await layoutFaults(page), []);
  await shoot(page, 'dialog-batch-plan');
  // closed again, the start path is the dialog's own
  await page.click('#planToggle');
  assert.equal(await page.locator('#planBox').isHidden(), true);
  await page.click('#modalFoot button:not(.primary)');
  await page.unroute('**/api/video/batch/plan');
});

test('a plan the program cannot give shows why', async (t) => {
  if (real) { t.skip('the program has the plan endpoint'); return; }
  await page.route('**/api/video/batch/plan', (route) => route.fulfill({ status: 400, contentType: 'application/json', body: '{"error":"没有待发布的素材"}' }));
  await page.click('#btnBatch');
  await page.locator('#batchGo').waitFor();
  await page.click('#planToggle');
  await until(async () => (await page.locator('#planBox').textContent()) === '预览失败：没有待发布的素材', 'error shown');
  await page.click('#modalFoot button:not(.primary)');
  await page.unroute('**/api/video/batch/plan');
});

test('a batch started from the dialog is followed to its end and the bar restored', async (t) => {
  if (real) { t.skip('needs the publishing flow of the program: covered where the batch endpoints are built'); return; }
  const id = await realTask();
  let started = null;
  await page.route('**/api/video/batch', (route) => { started = route.request().postDataJSON(); route.fulfill(json({ taskId: id, count: 3 })); });
  await page.route('**/api/batch/pending', (route) => route.fulfill(json({ exists: false })));
  await page.click('#btnBatch');
  await page.locator('#batchGo').waitFor();
  await page.fill('#batchInterval', '5');
  await page.click('#batchGo');
  await until(() => started, 'batch request');
  assert.equal(started.intervalMin, 5);
  await toastSeen(page, '批量发布失败：', 'err');
  assert.equal(await page.locator('#btnStop').isHidden(), true);
  assert.equal(await page.locator('#btnBatch').isDisabled(), false);
  assert.equal(await page.locator('#batchHint').textContent(), '自动扫描素材目录，按勾选的公众号分配发布');
  await page.unroute('**/api/video/batch');
  await page.unroute('**/api/batch/pending');
});

test('pending banner: shown from the answer, resumed, discarded', async (t) => {
  if (real) { t.skip('needs an interrupted batch of the program: covered where the batch endpoints are built'); return; }
  let pending = { exists: true, remaining: 3, total: 5, createdAt: '12-14 09:30' };
  let discarded = 0;
  await page.route('**/api/batch/pending', (route) => route.fulfill(json(pending)));
  await page.route('**/api/batch/discard', (route) => { discarded++; pending = { exists: false }; route.fulfill(json({ ok: true })); });
  const id = await realTask();
  await page.route('**/api/batch/resume', (route) => route.fulfill(json({ taskId: id, count: 3 })));
  await page.evaluate(() => readPending());
  await page.locator('#pendingBanner').waitFor();
  assert.equal(await page.locator('#pendingText').textContent(), '上次有 3 条没发完（12-14 09:30 创建，共 5 条）');
  await shoot(page, 'pending-banner');
  await page.click('#btnResume');
  await toastSeen(page, '批量发布失败：', 'err');
  await until(async () => (await page.locator('#batchHint').textContent()) === '自动扫描素材目录，按勾选的公众号分配发布', 'hint restored');
  assert.equal(await page.locator('#pendingBanner').isVisible(), true, 'read again after the run: still pending');
  await page.click('#btnDiscard');
  assert.equal(await page.locator('#modalTitle').textContent(), '放弃未完成的任务？');
  await page.click('#modalFoot .primary');
  await toastSeen(page, '已放弃', 'ok');
  assert.equal(discarded, 1);
  assert.equal(await page.locator('#pendingBanner').isHidden(), true);
  // a failing pending read hides the banner too
  pending = { exists: true, remaining: 1, total: 1, createdAt: '12-14 10:00' };
  await page.evaluate(() => readPending());
  await page.locator('#pendingBanner').waitFor();
  await page.unroute('**/api/batch/pending');
  await page.route('**/api/batch/pending', (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"x"}' }));
  await page.evaluate(() => readPending());
  assert.equal(await page.locator('#pendingBanner').isHidden(), true);
  await page.unroute('**/api/batch/pending');
  await page.unroute('**/api/batch/discard');
  await page.unroute('**/api/batch/resume');
  assert.deepEqual(page.errors, []);
});
