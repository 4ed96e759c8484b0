// The batch dialog's accounts and count come from the program's plan of the batch: accounts
// left out of batches, logged out, of another group or without quota are not named, and a
// batch the program refuses is told with its words, without a dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { account, api, startSeeded, toastSeen, until } from './harness.mjs';

let ui, app, page;

// One folder of videos per account, each a sibling of the shared video folder.
const FOLDERS = { A: ['a1', 'a2'], B: ['b1'], C: ['c1'], D: ['d1'], E: ['e1'], F: ['f1'] };

before(async () => {
  ui = await startSeeded(({ dir }) => {
    const folder = {};
    for (const [k, names] of Object.entries(FOLDERS)) {
      folder[k] = path.join(dir, 'folder-' + k);
      fs.mkdirSync(folder[k]);
      for (const n of names) fs.writeFileSync(path.join(folder[k], n + '.mp4'), Buffer.alloc(64));
    }
    return {
      activeId: 'g00000000001',
      accounts: [
        account({ id: 'g00000000001', nickName: '岚沃一号', userName: 'gh_1', group: '甲组', videoDir: folder.A }),
        account({ id: 'g00000000002', nickName: '停用号', userName: 'gh_2', group: '甲组', videoDir: folder.B, disabled: true }),
        account({ id: 'g00000000003', nickName: '乙组号', userName: 'gh_3', group: '乙组', videoDir: folder.C }),
        account({ id: 'g00000000004', nickName: '未登录号', userName: 'gh_4', group: '甲组', videoDir: folder.D, valid: false }),
        account({ id: 'g00000000005', nickName: '小五', userName: 'gh_5', group: '甲组', videoDir: folder.F }),
        account({ id: 'g00000000006', nickName: '满额号', userName: 'gh_6', group: '丙组', videoDir: folder.E, publishLimit: 1, published: 1 }),
      ],
    };
  });
  ({ app, page } = ui);
});

after(async () => {
  if (ui) await ui.close();
});

// Opens the batch dialog under the group filter; answers the body of the plan the page asked
// for and the program's plan of that body.
async function openUnder(group) {
  await page.selectOption('#groupFilter', group);
  let body = null;
  const onPlan = (r) => { if (new URL(r.url()).pathname === '/api/video/batch/plan' && !body) body = r.postDataJSON(); };
  page.on('request', onPlan);
  await page.click('#btnBatch');
  await until(async () => (await page.locator('#batchGo').count()) + (await page.locator('.toast.err:not(.taken)').count()) > 0, 'the dialog or a refusal');
  page.off('request', onPlan);
  assert.ok(body, 'the page asked for the plan');
  const r = await fetch(app.url + '/api/video/batch/plan', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return { body, status: r.status, plan: await r.json() };
}

const firstLine = () => page.locator('#modalBody > div').first().textContent();
const planNames = (plan) => [...new Set(plan.jobs.map((j) => j.nickName))];

async function cancel() {
  await page.click('#modalFoot button:not(.primary)');
  assert.equal(await page.locator('#modalMask').isHidden(), true);
}

test('one group: only its accounts that take part are named; the count is the plan\'s', async () => {
  const { body, status, plan } = await openUnder('甲组');
  assert.equal(status, 200);
  assert.deepEqual(body, { group: '甲组', onlyUngrouped: false, original: true, startAt: body.startAt, intervalMin: 30, retry: 2 });
  assert.match(body.startAt, /^\d\d:\d\d$/);
  assert.deepEqual(planNames(plan), ['岚沃一号', '小五']);
  assert.equal(plan.jobs.length, 3);
  assert.equal(await firstLine(), '待发布 3 条，将分配给：岚沃一号、小五');
  assert.equal(await page.locator('#batchQueue').inputValue(), '最多 3 条');
  // the plan leaves out the videos of the account out of batches and of the logged-out one
  assert.deepEqual(plan.skipped.map((s) => [s.title, s.reason]).sort(), [['b1', '账号已停用'], ['d1', '账号未登录']]);
  for (const n of ['停用号', '未登录号', '乙组号', '满额号']) assert.ok(!(await firstLine()).includes(n), n);
  await cancel();
});

test('every group: the accounts the plan gives videos to, in the order of their first video', async () => {
  const { status, plan } = await openUnder('');
  assert.equal(status, 200);
  // 满额号 takes part but has no quota left: its video is left out, and it is not named
  assert.deepEqual(planNames(plan), ['岚沃一号', '乙组号', '小五']);
  assert.ok(plan.skipped.some((s) => s.title === 'e1' && s.reason === '额度已用完'));
  assert.equal(await firstLine(), '待发布 ' + plan.jobs.length + ' 条，将分配给：' + planNames(plan).join('、'));
  assert.equal(plan.jobs.length, 4);
  await cancel();
});

test('a group whose accounts have no quota left: no dialog, the reason from the plan', async () => {
  const { status, plan } = await openUnder('丙组');
  assert.equal(status, 200);
  assert.equal(plan.jobs.length, 0);
  await toastSeen(page, /^没有可发布的视频（额度已用完）$/, 'err');
  assert.equal(await page.locator('#modalMask').isHidden(), true);
});

test('a batch the program refuses: its words in the toast, no dialog', async () => {
  const { status, plan } = await openUnder('__none__');
  assert.equal(status, 400);
  assert.equal(plan.error, '没有被勾选参与发布的公众号（或该分组下没有可用账号）');
  await toastSeen(page, new RegExp('^' + plan.error.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$'), 'err');
  assert.equal(await page.locator('#modalMask').isHidden(), true);
  // the dialog's own fields are not sent anywhere: no start was asked
  assert.deepEqual(await api(app.url, '/api/batch/pending'), { exists: false });
  assert.deepEqual(page.errors, []);
});
