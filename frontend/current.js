// The current-account bar: the active account's picture, name and login time, and its three
// buttons: the switch dialog (another account of the same login), the login check and the
// signing browser.
import { $, esc, setText, toast } from './dom.js';
import { api, post } from './api.js';
import { formatDate } from './format.js';
import { currentAccount } from './state.js';
import { openDialog } from './dialogs.js';
import { watchTask } from './log.js';
import { avatarHTML } from './account_text.js';
import { verifyAccount } from './account_actions.js';

export function drawCurrent() {
  const a = currentAccount();
  const btns = ['btnSwitch', 'btnVerify', 'btnSignBrowser'].map($);
  if (!a) {
    $('curAvatar').innerHTML = '<span class="letter">?</span>';
    $('curName').textContent = '未登录公众号';
    $('curSub').textContent = '点左侧「＋ 扫码」开始登录';
    for (const b of btns) { b.disabled = true; b.title = '请先登录一个公众号'; }
    return;
  }
  const key = a.id + '|' + a.headImg + '|' + a.nickName + '|' + a.userName;
  const av = $('curAvatar');
  if (av.dataset.key !== key) {
    av.dataset.key = key;
    av.innerHTML = avatarHTML(a).replace(/^<span class="avatar">|<\/span>$/g, '');
  }
  setText($('curName'), a.nickName || a.userName || a.id);
  setText($('curSub'), (a.userName || '原始ID未知') + ' · 登录于 ' + formatDate(a.loginAt, 'YYYY-MM-DD HH:mm') + (a.sessionAlive ? ' · 浏览器在线' : ''));
  for (const b of btns) { if (b.disabled) b.disabled = false; if (b.title) b.title = ''; }
}

async function openSwitch() {
  const a = currentAccount();
  if (!a) return;
  const d = openDialog({
    title: '切换其它公众号',
    body: '<div class="faint">正在获取可切换的公众号列表…</div>',
    buttons: [{ label: '关闭', act: 'close' }],
    width: 480,
  });
  const body = d.body;
  let t;
  try {
    const r = await api('/api/account/switchable?id=' + encodeURIComponent(a.id));
    t = await watchTask(r.taskId);
  } catch (e) {
    if (d.isOpen()) body.innerHTML = '<div class="err-text">' + esc('获取失败：' + e.message) + '</div>';
    return;
  }
  if (!d.isOpen()) return;
  if (!t || t.status !== 'success') {
    body.innerHTML = '<div class="err-text">' + esc('获取失败：' + ((t && t.error) || '未知错误')) + '<br>可在「设置」里调整 accountList 端点。</div>';
    return;
  }
  let list = [];
  try { list = JSON.parse(t.result); } catch (e) { list = []; }
  if (!Array.isArray(list)) list = [];
  if (list.length === 0) {
    body.innerHTML = '<div class="faint">这个登录态下没有其它可切换的公众号。</div>';
    return;
  }
  body.innerHTML = list.map((o, i) => '<div class="sw-row" data-i="' + i + '">' + avatarHTML({ nickName: o.nickName, userName: o.userName, headImg: o.headImg }) +
    '<div class="sw-text"><div>' + esc(o.nickName || o.userName || '') + '</div><div class="faint">' + esc(o.userName || '') + '</div></div>' +
    '<button type="button" class="small">切到此号</button></div>').join('');
  body.onclick = async (e) => {
    const row = e.target.closest('.sw-row');
    if (!row) return;
    const o = list[Number(row.dataset.i)] || {};
    d.close();
    const name = o.nickName || o.userName || '';
    try {
      const r = await post('/api/account/switch', { id: a.id, userName: o.userName || '', nickName: o.nickName || '' });
      const tt = await watchTask(r.taskId);
      if (tt && tt.status === 'success') toast('已切换到「' + name + '」', 'ok');
    } catch (err) {
      toast('切换失败：' + err.message, 'err');
    }
  };
}

export function bindCurrent() {
  $('btnSwitch').addEventListener('click', openSwitch);
  $('btnVerify').addEventListener('click', () => { const a = currentAccount(); if (a) verifyAccount(a); });
  $('btnSignBrowser').addEventListener('click', async () => {
    const a = currentAccount();
    if (!a) return;
    try {
      await post('/api/account/signbrowser', { id: a.id });
      toast('正在打开签名浏览器…');
    } catch (e) {
      toast(e.message, 'err');
    }
  });
}
