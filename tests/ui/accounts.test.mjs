// The accounts pane, the current-account bar and the account dialogs, against the program
// on a seeded data folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { account, api, layoutFaults, png, shoot, startSeeded, toastSeen, until } from './harness.mjs';

const LONG = 'Averyveryverylongofficialaccountnamewithoutanyspacesatallthatgoesonandonandon';
const MARKUP = '<img src=x onerror="window.__xss=1">';
let ui, app, page;

before(async () => {
  ui = await startSeeded({
    dataFiles: { 'head.png': png(8, 8, [7, 165, 90]) },
    activeId: 'a00000000001',
    accounts: [
      account({ id: 'a00000000001', nickName: '岚沃一号', userName: 'gh_one', headImg: '/files/head.png', token: 'tok-1234567890', group: 'A组', note: '主号', publishLimit: 5, published: 5 }),
      account({ id: 'a00000000002', nickName: MARKUP, userName: 'gh_two', headImg: '/files/missing.png', valid: false, note: 'Client "B" & <b>bold</b> \'q\'' }),
      account({ id: 'a00000000003', nickName: LONG, userName: 'gh_three', group: 'B组', note: '😀 emoji 客户', disabled: true }),
      account({ id: 'a00000000004', nickName: '', userName: 'gh_four', group: 'a组x', published: 2 }),
      account({ id: 'a00000000005', nickName: '小五', userName: 'gh_five', publishLimit: 3, published: 1, videoDir: '/tmp/videos-five' }),
    ],
  });
  ({ app, page } = ui);
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.url });
});

after(async () => {
  if (ui) await ui.close();
});

const names = () => page.locator('#accList .acc-name').allTextContents();
const state = () => api(app.url, '/api/state');
const stored = async (id) => (await state()).accounts.find((a) => a.id === id);

test('the pane lists every account in order with its state, quota, note and group tag', async () => {
  assert.equal(await page.locator('#accHeader').textContent(), '公众号（5）');
  assert.deepEqual(await names(), ['岚沃一号', MARKUP, LONG, 'gh_four', '小五']);
  const subs = await page.locator('#accList .acc-sub').allTextContents();
  assert.deepEqual(subs, ['已保存 · 已发 5/5', '可能失效 · 已发 0/不限', '已保存 · 已发 0/不限', '已保存 · 已发 2/不限', '已保存 · 已发 1/3']);
  const groups = await page.locator('#accList .acc-group').allTextContents();
  assert.deepEqual(groups, ['A组', '未分组', 'B组', 'a组x', '未分组']);
  assert.equal(await page.locator('#accList .acc-row').nth(1).locator('.acc-group').getAttribute('title'), '点击设置分组');
  const notes = await page.locator('#accList .acc-note').allTextContents();
  assert.deepEqual(notes, ['主号', 'Client "B" & <b>bold</b> \'q\'', '😀 emoji 客户']);
  // active row highlighted, full or unchecked rows faint, tooltips the user name
  const rows = page.locator('#accList .acc-row');
  assert.match(await rows.nth(0).getAttribute('class'), /active/);
  assert.match(await rows.nth(0).getAttribute('class'), /faded/);
  assert.match(await rows.nth(2).getAttribute('class'), /faded/);
  assert.doesNotMatch(await rows.nth(3).getAttribute('class'), /faded/);
  assert.equal(await rows.nth(0).getAttribute('title'), 'gh_one');
  // the dots: red for an invalid login, neutral for a saved one
  assert.match(await rows.nth(1).locator('.dot').getAttribute('class'), /bad/);
  assert.equal(await rows.nth(0).locator('.dot').getAttribute('class'), 'dot ');
  // checkboxes: ticked unless the account leaves batches
  const checks = await page.locator('#accList .acc-row > input').evaluateAll((l) => l.map((i) => i.checked));
  assert.deepEqual(checks, [true, true, false, true, true]);
  assert.equal(await page.locator('#checkedCount').textContent(), '4 个参与发布');
  assert.equal(await page.locator('#bulkCount').textContent(), '已勾选 4 个');
  assert.equal(await page.locator('#bulkBar').isVisible(), true);
});

test('avatars: a picture that loads is shown, one that fails leaves the initial', async () => {
  const img0 = page.locator('#accList .acc-row').nth(0).locator('img');
  await until(() => img0.evaluate((i) => i.complete && i.naturalWidth === 8), 'head image loaded');
  const img1 = page.locator('#accList .acc-row').nth(1).locator('img');
  await until(() => img1.evaluate((i) => i.hidden), 'broken head image hidden');
  assert.equal(await page.locator('#accList .acc-row').nth(1).locator('.letter').textContent(), '<');
  assert.equal(await page.locator('#accList .acc-row').nth(3).locator('.letter').textContent(), 'G');
});

test('markup, quotes, long words and emoji stay text and keep the layout', async () => {
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.equal(await page.locator('#accList img[src="x"]').count(), 0);
  assert.equal(await page.locator('#accList b').count(), 0);
  assert.deepEqual(await layoutFaults(page), []);
  await shoot(page, 'accounts');
});

test('the current-account bar shows the active account', async () => {
  assert.equal(await page.locator('#curName').textContent(), '岚沃一号');
  assert.match(await page.locator('#curSub').textContent(), /^gh_one · 登录于 2026-12-01 09:30$/);
  assert.equal(await page.locator('#btnVerify').isDisabled(), false);
  assert.equal(await page.locator('#version').textContent(), 'v2.7.0');
  assert.equal(await page.locator('#browserText').textContent(), '岚沃浏览器未检查');
  assert.equal(await page.locator('#mockTag').isVisible(), false);
});

test('filters and search: group, none, status, case-insensitive search in note and group', async () => {
  const opts = await page.locator('#groupFilter option').allTextContents();
  assert.deepEqual(opts, ['全部分组', 'A组', 'B组', 'a组x', '未分组']);
  const cases = [
    { group: 'A组', status: '', search: '', want: ['岚沃一号'] },
    { group: '__none__', status: '', search: '', want: [MARKUP, '小五'] },
    { group: '', status: 'dead', search: '', want: [MARKUP] },
    { group: '', status: 'full', search: '', want: ['岚沃一号'] },
    { group: '', status: 'alive', search: '', want: [] },
    { group: '', status: '', search: 'CLIENT "b"', want: [MARKUP] },
    { group: '', status: '', search: '  A组X ', want: ['gh_four'] },
    { group: '', status: '', search: 'GH_FIVE', want: ['小五'] },
    { group: '', status: '', search: '😀', want: [LONG] },
    { group: 'B组', status: 'dead', search: '', want: [] },
  ];
  for (const c of cases) {
    await page.selectOption('#groupFilter', c.group);
    await page.selectOption('#statusFilter', c.status);
    await page.fill('#search', c.search);
    assert.deepEqual(await names(), c.want, JSON.stringify(c));
    if (c.want.length === 0) assert.equal(await page.locator('.acc-empty').textContent(), '这个分组下没有公众号');
  }
  // the 2.5-second redraw keeps the filters
  const before = await names();
  await page.evaluate(async () => (await import('/state.js')).refresh(true));
  assert.deepEqual(await names(), before);
  await page.fill('#search', '');
  await page.selectOption('#groupFilter', '');
  await page.selectOption('#statusFilter', '');
});

test('select-all with a search changes only the listed accounts', async () => {
  await page.fill('#search', 'gh_t');
  assert.deepEqual(await names(), [MARKUP, LONG]);
  await page.check('#selectAll');
  await until(async () => !(await stored('a00000000003')).disabled, 'gh_three takes part');
  await page.uncheck('#selectAll');
  await until(async () => (await stored('a00000000002')).disabled && (await stored('a00000000003')).disabled, 'both leave');
  const s = await state();
  assert.deepEqual(s.accounts.map((a) => a.disabled), [false, true, true, false, false]);
  await page.fill('#search', '');
  await until(async () => (await page.locator('#checkedCount').textContent()) === '3 个参与发布', 'footer count');
  // the row's own box puts one back
  await page.locator('#accList .acc-row').nth(1).locator('input').check();
  await until(async () => !(await stored('a00000000002')).disabled, 'row box');
  assert.equal(await page.locator('#curName').textContent(), '岚沃一号', 'the box does not select the row');
});

test('selecting an account by a click on its row', async () => {
  await page.locator('#accList .acc-row').nth(4).click();
  await toastSeen(page, '已切换到「小五」', 'ok');
  assert.equal((await state()).activeId, 'a00000000005');
  assert.match(await page.locator('#accList .acc-row').nth(4).getAttribute('class'), /active/);
  assert.equal(await page.locator('#curName').textContent(), '小五');
  assert.equal(await page.locator('#videoDir').inputValue(), '/tmp/videos-five');
});

test('context menu: entries, hints, position inside the window, and closing', async () => {
  const row = page.locator('#accList .acc-row').nth(0);
  await row.click({ button: 'right' });
  const menu = page.locator('#ctxMenu');
  await menu.waitFor();
  assert.equal(await menu.locator('.ctx-head').textContent(), '岚沃一号');
  const items = await menu.locator('.ctx-item').evaluateAll((l) => l.map((e) => [e.children[0].textContent, e.children[1].textContent]));
  assert.deepEqual(items, [['设为当前账号', ''], ['账号详情', ''], ['检查登录态', ''], ['打开公众号后台', ''], ['上移', ''], ['下移', ''],
    ['参与批量发布', '✓'], ['修改分组…', 'A组'], ['设置发布数量…', '5 条'], ['已发数清零', '5'], ['设置备注…', '已设'], ['复制公众号信息', ''], ['删除账号', '']]);
  assert.equal(await menu.locator('.ctx-sep').count(), 3);
  await shoot(page, 'context-menu', async () => {
    await page.keyboard.press('Escape');
    const b = await page.locator('#accList .acc-row').nth(1).boundingBox();
    await page.mouse.click(b.x + 120, b.y + 20, { button: 'right' });
    const m = await menu.boundingBox();
    const vp = page.viewportSize();
    assert.ok(m.y >= 6 && m.y + m.height <= vp.height - 6 && m.x + m.width <= vp.width - 6, 'menu inside at ' + JSON.stringify(vp));
  });
  await page.keyboard.press('Escape');
  assert.equal(await menu.isHidden(), true);
  // opened near the bottom right corner it is moved inside the window by 6 px at least
  await page.evaluate(async () => {
    const { S } = await import('/state.js');
    const { openMenu } = await import('/menu.js');
    openMenu(S.state.accounts[4], window.innerWidth - 2, window.innerHeight - 2);
  });
  const r = await menu.boundingBox();
  const vp = page.viewportSize();
  assert.ok(r.x + r.width <= vp.width - 6 && r.y + r.height <= vp.height - 6, JSON.stringify(r));
  assert.equal(await menu.locator('.ctx-item').first().locator('.hint').textContent(), '当前');
  await page.mouse.click(600, 300);
  assert.equal(await menu.isHidden(), true);
  await row.click({ button: 'right' });
  await page.locator('#accList').dispatchEvent('scroll');
  assert.equal(await menu.isHidden(), true);
});

test('context menu actions: move, quota, note, group, clear count, copy, details', async () => {
  const menuAction = async (rowIndex, label) => {
    await page.locator('#accList .acc-row').nth(rowIndex).click({ button: 'right' });
    await page.locator('#ctxMenu .ctx-item', { hasText: label }).click();
  };
  await menuAction(1, '下移');
  await until(async () => (await state()).accounts[2].id === 'a00000000002', 'moved down');
  await until(async () => (await names())[2] === MARKUP, 'list redrawn');
  await menuAction(2, '上移');
  await until(async () => (await state()).accounts[1].id === 'a00000000002', 'moved up');

  await menuAction(4, '设置发布数量…');
  assert.equal(await page.locator('#modalTitle').textContent(), '设置发布数量');
  assert.equal(await page.locator('#modalBody input').inputValue(), '3');
  await shoot(page, 'dialog-quota');
  await page.fill('#modalBody input', '-4');
  await page.click('#modalFoot .primary');
  await toastSeen(page, '已设为不限', 'ok');
  assert.equal((await stored('a00000000005')).publishLimit, 0);
  await menuAction(4, '设置发布数量…');
  await page.fill('#modalBody input', '7.9');
  await page.click('#modalFoot .primary');
  await toastSeen(page, '已设置：7 条', 'ok');
  assert.equal((await stored('a00000000005')).publishLimit, 7);

  await menuAction(4, '设置备注…');
  assert.equal(await page.locator('#modalBody input').getAttribute('maxlength'), '40');
  await page.fill('#modalBody input', '  客户A  ');
  await page.click('#modalFoot .primary');
  await toastSeen(page, '备注已保存', 'ok');
  assert.equal((await stored('a00000000005')).note, '客户A');

  await page.selectOption('#groupFilter', '__none__');
  await page.locator('#accList .acc-row', { hasText: '小五' }).locator('.acc-group').click();
  assert.equal(await page.locator('#modalTitle').textContent(), '设置分组');
  await page.fill('#modalBody input', ' C组 ');
  await page.press('#modalBody input', 'Enter');
  await toastSeen(page, '已设为「C组」', 'ok');
  assert.equal((await stored('a00000000005')).group, 'C组');
  await until(async () => (await page.locator('#groupFilter').inputValue()) === '' && (await names()).length === 5, 'filter back on all groups');
  assert.equal(await page.locator('#curName').textContent(), '小五', 'the tag does not select the row');

  await menuAction(0, '已发数清零');
  assert.equal(await page.locator('#modalTitle').textContent(), '已发数清零？');
  assert.equal(await page.locator('#modalBody').textContent(), '「岚沃一号」的已发条数会归零，配额不变。');
  await page.click('#modalFoot .primary');
  await toastSeen(page, '已清零', 'ok');
  assert.equal((await stored('a00000000001')).published, 0);

  await menuAction(0, '复制公众号信息');
  await toastSeen(page, '已复制到剪贴板', 'ok');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '公众号：岚沃一号\n原始ID：gh_one\n分组：A组\n备注：主号\n已发：0/5');

  await menuAction(1, '账号详情');
  assert.equal(await page.locator('#modalTitle').textContent(), '账号详情');
  const grid = await page.locator('.detail-grid > div').allTextContents();
  const pairs = Object.fromEntries(grid.reduce((acc, x, i) => (i % 2 ? acc[acc.length - 1].push(x) : acc.push([x]), acc), []));
  assert.equal(pairs['昵称'], MARKUP);
  assert.equal(pairs['分组'], '未分组');
  assert.equal(pairs['状态'], '可能已失效');
  assert.equal(pairs['素材目录'], '未设置');
  assert.equal(pairs['最后检查'], '—');
  assert.equal(pairs['token'], '—');
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.deepEqual(await layoutFaults(page), []);
  await shoot(page, 'dialog-details');
  await page.click('#modalClose');
  await menuAction(0, '账号详情');
  const grid0 = await page.locator('.detail-grid > div').allTextContents();
  assert.equal(grid0[grid0.indexOf('token') + 1], '……567890');
  await page.click('#modalMask', { position: { x: 5, y: 5 } });
  assert.equal(await page.locator('#modalMask').isHidden(), true);
});

test('bulk bar: group, quota, clear, and delete with a confirmation', async () => {
  // checked now: 1, 2, 4, 5 (3 left batches)
  await page.click('#bulkBar [data-bulk=group]');
  assert.equal(await page.locator('#modalBody').locator('div').first().textContent(), '把勾选的 4 个号都设成同一个分组。留空表示未分组。');
  await page.fill('#modalBody input', ' 批量组 ');
  await page.click('#modalFoot .primary');
  await toastSeen(page, '已处理 4 个号', 'ok');
  const groupsNow = async () => (await state()).accounts.map((a) => a.group).join();
  await until(async () => (await groupsNow()) === '批量组,批量组,B组,批量组,批量组', 'groups set');

  await page.click('#bulkBar [data-bulk=quota]');
  assert.equal(await page.locator('#modalBody input').inputValue(), '0');
  await page.fill('#modalBody input', '9');
  await page.click('#modalFoot .primary');
  const limitsNow = async () => (await state()).accounts.map((a) => a.publishLimit).join();
  await until(async () => (await limitsNow()) === '9,9,0,9,9', 'quotas set');

  await page.click('#bulkBar [data-bulk=reset]');
  assert.equal(await page.locator('#modalTitle').textContent(), '批量清零已发数？');
  await page.click('#modalFoot .primary');
  await until(async () => (await state()).accounts.every((a) => a.published === 0), 'counts cleared');

  // leave only the markup account and "gh_four" checked, then delete them
  for (const id of ['a00000000001', 'a00000000005']) await api(app.url, '/api/account/options', { id, disabled: true });
  await until(async () => (await page.locator('#bulkCount').textContent()) === '已勾选 2 个', 'bulk count 2');
  await page.click('#bulkBar [data-bulk=delete]');
  assert.equal(await page.locator('#modalTitle').textContent(), '批量删除账号？');
  assert.equal(await page.locator('#modalBody').textContent(), '会删掉勾选的 2 个号（含它们的浏览器数据目录），不可恢复。素材文件不受影响。');
  await shoot(page, 'dialog-confirm');
  await page.click('#modalFoot button:not(.primary)');
  assert.equal((await state()).accounts.length, 5, 'cancel deletes nothing');
  await page.click('#bulkBar [data-bulk=delete]');
  await page.click('#modalFoot .primary');
  await toastSeen(page, '已处理 2 个号', 'ok');
  await until(async () => (await state()).accounts.map((a) => a.id).join() === 'a00000000001,a00000000003,a00000000005', 'two deleted');
  await until(async () => (await page.locator('#accHeader').textContent()) === '公众号（3）', 'header');
  // nobody checked: the bar hides
  await until(async () => (await page.locator('#bulkBar').isHidden()), 'bulk bar hidden');
  assert.equal(await page.locator('#checkedCount').textContent(), '0 个参与发布');
});

test('deleting one account from its row', async () => {
  const row = page.locator('#accList .acc-row[data-id=a00000000003]');
  await row.hover();
  await row.locator('.acc-del').click();
  assert.equal(await page.locator('#modalTitle').textContent(), '删除这个公众号？');
  assert.match(await page.locator('#modalBody').textContent(), /^「Avery.*」会从列表移除/);
  await page.click('#modalFoot .primary');
  await toastSeen(page, '已删除「' + LONG + '」');
  await until(async () => (await names()).length === 2, 'row gone');
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.deepEqual(page.errors, []);
});
