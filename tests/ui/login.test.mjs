// The QR login dialog through to a new account, the login check and the switch dialog,
// against the substitute console: the program drives its own Chromium (on the display the
// test runs under) into the substitute console while this test plays the phone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { api, layoutFaults, shoot, startSeeded, toastSeen, until } from './harness.mjs';

const canBrowse = !!process.env.DISPLAY;
let ui, app, sub, page;

before(async () => {
  if (!canBrowse) return;
  ui = await startSeeded({ substitute: true });
  ({ app, sub, page } = ui);
});

after(async () => {
  if (ui) await ui.close();
});

const stepClasses = () => page.locator('#modalBody .steps li').evaluateAll((l) => l.map((e) => e.className));

test('without accounts: the empty list text and the disabled account buttons', { skip: !canBrowse && 'needs a display' }, async () => {
  assert.equal(await page.locator('.acc-empty').textContent(), '还没有公众号，点右上角「＋ 扫码」');
  assert.equal(await page.locator('#curName').textContent(), '未登录公众号');
  for (const id of ['#btnSwitch', '#btnVerify', '#btnSignBrowser']) {
    assert.equal(await page.locator(id).isDisabled(), true);
    assert.equal(await page.locator(id).getAttribute('title'), '请先登录一个公众号');
  }
  assert.equal(await page.locator('#quotaTable').textContent(), '还没有公众号');
  assert.deepEqual(await layoutFaults(page), []);
  await shoot(page, 'empty');
});

test('QR login: the steps follow the phone, and the new account is listed', { skip: !canBrowse && 'needs a display' }, async () => {
  let starts = 0;
  page.on('request', (r) => { if (r.url().endsWith('/api/login/start')) starts++; });
  await page.click('#btnLogin');
  assert.equal(await page.locator('#modalTitle').textContent(), '扫码登录公众号');
  assert.equal(await page.locator('#loginMsg').textContent(), '首次使用会自动下载并解压岚沃浏览器，约 125MB，请耐心等待。');
  assert.deepEqual(await page.locator('#modalBody .steps li').allTextContents(), ['1正在启动岚沃浏览器…', '2在弹出的浏览器窗口里，用微信扫描二维码', '3在手机上点击「确认登录」']);
  await until(async () => (await stepClasses()).join() === 'done,current,', 'waiting for the scan', 60000);
  await shoot(page, 'dialog-login');
  // a second "＋ 扫码" while one is polled does nothing
  await page.evaluate(async () => { document.getElementById('btnLogin').click(); return (await import('/login.js')).openLogin(); });
  assert.equal(starts, 1);
  await until(async () => Number(await sub.control('qr')) > 0, 'QR code issued');
  assert.equal(await sub.control('scan'), 'ok');
  await until(async () => (await stepClasses()).join() === 'done,done,current', 'scanned', 30000);
  assert.equal(await sub.control('confirm?account=0'), 'ok');
  await toastSeen(page, '登录成功：岚沃一号', 'ok');
  await until(async () => await page.locator('#modalMask').isHidden(), 'dialog closed');
  await until(async () => (await page.locator('#accList .acc-name').allTextContents()).join() === '岚沃一号', 'account listed');
});

test('login check of the new account succeeds in the task tab', { skip: !canBrowse && 'needs a display' }, async () => {
  await page.locator('#accList .acc-row').first().click();
  await until(async () => (await page.locator('#curName').textContent()) === '岚沃一号', 'selected');
  await page.click('#btnVerify');
  await until(async () => (await page.locator('#taskState').textContent()) === '完成：登录态有效（岚沃一号）', 'check done', 60000);
  assert.match(await page.locator('#taskState').getAttribute('class'), /ok/);
});

test('switch dialog: the other account of the login, and the switch to it', { skip: !canBrowse && 'needs a display' }, async () => {
  await page.click('#btnSwitch');
  assert.equal(await page.locator('#modalTitle').textContent(), '切换其它公众号');
  await page.locator('#modalBody .sw-row').first().waitFor({ timeout: 90000 });
  const rows = await page.locator('#modalBody .sw-text').evaluateAll((l) => l.map((e) => e.innerText.replace(/\s+/g, ' ')));
  assert.ok(rows.some((r) => r.startsWith('岚沃二号')), rows.join('|'));
  assert.deepEqual(await layoutFaults(page), []);
  await shoot(page, 'dialog-switch');
  await page.locator('#modalBody .sw-row', { hasText: '岚沃二号' }).click();
  await toastSeen(page, '已切换到「岚沃二号」', 'ok');
  const st = await api(app.url, '/api/state');
  assert.deepEqual(st.accounts.map((a) => a.nickName).sort(), ['岚沃一号', '岚沃二号']);
  assert.equal(st.accounts.find((a) => a.id === st.activeId).nickName, '岚沃二号');
});

test('QR login cancelled from the dialog sends the cancel and closes', { skip: !canBrowse && 'needs a display' }, async () => {
  let cancels = 0;
  page.on('request', (r) => { if (r.url().endsWith('/api/login/cancel')) cancels++; });
  await page.click('#btnLogin');
  await until(async () => (await stepClasses()).join() === 'done,current,', 'waiting', 60000);
  await page.click('#loginCancel');
  await until(async () => await page.locator('#modalMask').isHidden(), 'closed');
  await until(() => cancels === 1, 'cancel sent');
  assert.equal(await page.evaluate(async () => (await import('/state.js')).S.loginSession), null);
  assert.deepEqual(page.errors, []);
});
