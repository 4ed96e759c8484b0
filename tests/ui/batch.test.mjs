// The plan preview's drawing: jobs, the videos left out with their reasons, markup in titles
// kept as text, and a plan the program refuses. The plan answers are fixed here to reach
// those cases; the program's own plan, batches, stop, resume and discard are driven in
// batch_run.test.mjs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { account, layoutFaults, shoot, startSeeded, until } from './harness.mjs';

let ui, page;

before(async () => {
  ui = await startSeeded(({ videos }) => ({
    videos: ['a.mp4', 'b.mp4', 'c.mp4'],
    activeId: 'e00000000001',
    accounts: [
      account({ id: 'e00000000001', nickName: '岚沃一号', userName: 'gh_one', videoDir: videos }),
      account({ id: 'e00000000002', nickName: '岚沃二号', userName: 'gh_two' }),
    ],
  }));
  page = ui.page;
});

after(async () => {
  if (ui) await ui.close();
});

const json = (body) => ({ status: 200, contentType: 'application/json; charset=utf-8', body: JSON.stringify(body) });

test('plan preview: which video goes where and when, the videos left out and why', async () => {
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

test('a plan the program cannot give shows why', async () => {
  // The dialog opens on the program's own plan; the preview asked afterwards is refused.
  await page.click('#btnBatch');
  await page.locator('#batchGo').waitFor();
  await page.route('**/api/video/batch/plan', (route) => route.fulfill({ status: 400, contentType: 'application/json', body: '{"error":"没有待发布的素材"}' }));
  await page.click('#planToggle');
  await until(async () => (await page.locator('#planBox').textContent()) === '预览失败：没有待发布的素材', 'error shown');
  await page.click('#modalFoot button:not(.primary)');
  await page.unroute('**/api/video/batch/plan');
});
