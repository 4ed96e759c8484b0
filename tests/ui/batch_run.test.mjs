// Publishing through the program's own endpoints: one video published from its row, and a
// batch previewed, started, stopped and resumed from the pending banner. The program is the
// test build with a stand-in for the page flow in its publishing seams (standin_main.cc),
// which notes each publish in a file and takes LANWO_TEST_PUBLISH_PAUSE_MS per video, so a
// stop lands between videos; plan, queue, pending banner, resume and ledger are the
// program's real ones.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { account, api, layoutFaults, publishKey, shoot, STANDIN_BIN, startSeeded, toastSeen, until } from './harness.mjs';

let ui, app, page, record, videos;

before(async () => {
  ui = await startSeeded(({ dir, videos }) => {
    record = path.join(dir, 'published.txt');
    const names = ['01 第一条', '02 第二条', '03 第三条', '04 第四条', '05 第五条', '06 第六条'];
    for (const n of names) fs.writeFileSync(path.join(videos, n + '.mp4'), Buffer.alloc(64));
    // The last two were sent once with no confirmation: they wait for the user's word.
    const unconfirmed = {};
    for (const n of ['05 第五条', '06 第六条'])
      unconfirmed[publishKey(path.join(videos, n + '.mp4'))] = { accountId: 'f00000000002', nickName: '岚沃二号', title: n, materialId: '', at: '2026-12-14 21:00' };
    return {
      unconfirmed,
      activeId: 'f00000000001',
      accounts: [
        account({ id: 'f00000000001', nickName: '岚沃一号', userName: 'gh_one', videoDir: videos }),
        account({ id: 'f00000000002', nickName: '岚沃二号', userName: 'gh_two', videoDir: videos }),
      ],
      bin: STANDIN_BIN,
      env: { LANWO_TEST_PUBLISH_RECORD: record, LANWO_TEST_PUBLISH_PAUSE_MS: '2500' },
    };
  });
  ({ app, page, videos } = ui);
});

after(async () => {
  if (ui) await ui.close();
});

// Starts a batch from its dialog, at once and without pauses, and waits for its first video.
async function startBatchNow() {
  const before = noted().length;
  await page.click('#btnBatch');
  await page.locator('#batchGo').waitFor();
  await page.fill('#batchStart', '');
  await page.fill('#batchInterval', '0');
  await page.click('#batchGo');
  await until(() => noted().length > before, 'batch started');
}

const noted = () => (fs.existsSync(record) ? fs.readFileSync(record, 'utf8').split('\n').filter((l) => l) : []);
const done = () => noted().filter((l) => l.startsWith('done ')).map((l) => path.basename(l.slice(5)));

test('one video published from its row', async (t) => {
  await page.click('#btnScan');
  await page.locator('#videoList .video-row').nth(5).waitFor();
  await page.locator('#videoList .video-row').nth(0).locator('[data-act=publish]').click();
  assert.equal(await page.locator('#modalTitle').textContent(), '确认发布这条视频？');
  await page.click('#modalFoot .primary');
  await toastSeen(page, '已发布：01 第一条', 'ok');
  assert.deepEqual(done(), ['01 第一条.mp4']);
  assert.equal(await page.locator('#videoList .video-row').nth(0).locator('.video-state').textContent(), '已发表');
  await until(async () => (await api(app.url, '/api/state')).accounts[0].published === 1, 'counted for the account');
});

test('a batch: plan preview, start, stop, and resume from the pending banner', async (t) => {
  await page.click('#btnBatch');
  await page.locator('#batchGo').waitFor();
  await page.fill('#batchStart', '');
  await page.fill('#batchInterval', '0');
  await page.click('#planToggle');
  await page.locator('#planJobs').waitFor();
  // the first video is in the ledger already: three go out, one each way in turn
  const jobs = await page.locator('#planJobs tbody tr').evaluateAll((l) => l.map((r) => [r.cells[1].textContent, r.cells[2].textContent]));
  assert.deepEqual(jobs.map((j) => j[0]), ['02 第二条', '03 第三条', '04 第四条']);
  for (const j of jobs) assert.ok(['岚沃一号', '岚沃二号'].includes(j[1]), j[1]);
  assert.match(await page.locator('#planNote').textContent(), /^将发 3 条/);
  const skippedRows = await page.locator('#planSkipped tbody tr').evaluateAll((l) => l.map((r) => [r.cells[0].textContent, r.cells[2].textContent]));
  assert.deepEqual(skippedRows.filter((r) => r[1] === '已点发表，待确认').map((r) => r[0]), ['05 第五条', '06 第六条']);
  assert.deepEqual(await layoutFaults(page), []);
  await shoot(page, 'dialog-batch-plan');
  await page.click('#batchGo');
  await until(async () => !(await page.locator('#btnStop').isHidden()), 'stop button shown');
  assert.match(await page.locator('#batchHint').textContent(), /^正在批量发布（3 条）…$/);
  await until(() => noted().some((l) => l.startsWith('start ') && !l.includes('01 第一条')), 'first batch video started');
  await page.click('#btnStop');
  await until(async () => (await page.locator('#batchHint').textContent()) === '自动扫描素材目录，按勾选的公众号分配发布', 'batch ended');
  assert.equal(await page.locator('#btnStop').isHidden(), true);
  const afterStop = done().length;
  assert.ok(afterStop < 4, 'stopped before the end: ' + done().join(', '));
  await page.locator('#pendingBanner').waitFor();
  const left = 4 - afterStop;
  assert.match(await page.locator('#pendingText').textContent(), new RegExp('^上次有 ' + left + ' 条没发完（.+ 创建，共 3 条）$'));
  await shoot(page, 'pending-banner');
  await page.click('#btnResume');
  await until(async () => (await page.locator('#batchHint').textContent()).startsWith('正在续发（' + left + ' 条）'), 'resumed');
  await until(() => done().length === 4, 'every video published', 60000);
  await until(async () => (await page.locator('#batchHint').textContent()) === '自动扫描素材目录，按勾选的公众号分配发布', 'resume ended');
  assert.deepEqual(done().slice().sort(), ['01 第一条.mp4', '02 第二条.mp4', '03 第三条.mp4', '04 第四条.mp4']);
  // the banner goes once the page has read the (now empty) pending queue after the task's end
  await until(async () => page.locator('#pendingBanner').isHidden(), 'pending banner hidden');
  await until(async () => (await page.locator('#videoList .video-row.published').count()) === 4, 'all rows marked published');
  assert.deepEqual(page.errors, []);
});

test('the ledger cleared, a batch stopped, and its rest discarded from the banner', async (t) => {
  await page.click('#btnLedgerReset');
  assert.equal(await page.locator('#modalTitle').textContent(), '清空发布记录？');
  await page.click('#modalFoot .primary');
  await toastSeen(page, '已清空发布记录', 'ok');
  await until(async () => (await page.locator('#videoList .video-row.published').count()) === 0, 'rows no longer published');
  await startBatchNow();
  await page.click('#btnStop');
  await page.locator('#pendingBanner').waitFor();
  assert.match(await page.locator('#pendingText').textContent(), /^上次有 \d 条没发完（.+ 创建，共 4 条）$/);
  await page.click('#btnDiscard');
  assert.equal(await page.locator('#modalTitle').textContent(), '放弃未完成的任务？');
  await page.click('#modalFoot .primary');
  await toastSeen(page, '已放弃', 'ok');
  assert.equal(await page.locator('#pendingBanner').isHidden(), true);
  assert.deepEqual(await api(app.url, '/api/batch/pending'), { exists: false });
  assert.deepEqual(page.errors, []);
});

test('a send left unconfirmed: its row says so and each of the two answers settles it', async (t) => {
  await page.click('#btnScan');
  const row = (i) => page.locator('#videoList .video-row').nth(i);
  await row(5).waitFor();
  for (const i of [4, 5]) {
    assert.equal(await row(i).locator('.tag-warn').textContent(), '待确认');
    assert.equal(await row(i).locator('[data-act=publish]').count(), 0);
  }
  await shoot(page, 'video-unconfirmed');
  // "后台已发出": into the ledger, nothing sent.
  const before = noted().length;
  await row(4).locator('[data-act=confirm]').click();
  assert.equal(await page.locator('#modalTitle').textContent(), '确认已经发出？');
  await page.click('#modalFoot .primary');
  await toastSeen(page, '已记入发布台账：05 第五条', 'ok');
  await until(async () => (await row(4).getAttribute('class')).includes('published'), 'row 5 published');
  assert.equal(noted().length, before);
  // "重新发表": asked for explicitly, published once more.
  await row(5).locator('[data-act=again]').click();
  assert.equal(await page.locator('#modalTitle').textContent(), '确认重新发表？');
  await page.click('#modalFoot .primary');
  await toastSeen(page, '已发布：06 第六条', 'ok');
  assert.deepEqual(done().filter((d) => d.startsWith('06')), ['06 第六条.mp4']);
  await until(async () => (await row(5).getAttribute('class')).includes('published'), 'row 6 published');
  assert.deepEqual(page.errors, []);
});

test('a running batch survives a reload with its stop button; the first stop lets the video finish', async (t) => {
  await page.click('#btnLedgerReset');
  await page.click('#modalFoot .primary');
  await toastSeen(page, '已清空发布记录', 'ok');
  await startBatchNow();
  await page.reload();
  await until(async () => !(await page.locator('#btnStop').isHidden()), 'stop button shown after the reload');
  assert.equal(await page.locator('#batchHint').textContent(), '批量发布正在运行…');
  assert.equal(await page.locator('#pendingBanner').isHidden(), true);
  assert.equal(await page.locator('#btnBatch').isDisabled(), true);
  await page.click('#btnStop');
  await until(async () => (await page.locator('#batchHint').textContent()) === '正在停止（当前这条发完就停）…', 'stopping');
  assert.equal(await page.locator('#btnStop').textContent(), '立即停止');
  await until(async () => (await page.locator('#batchHint').textContent()) === '自动扫描素材目录，按勾选的公众号分配发布', 'batch ended');
  await page.locator('#pendingBanner').waitFor();
  await api(app.url, '/api/batch/discard', {});
  assert.deepEqual(page.errors, []);
});
