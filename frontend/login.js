// The QR login dialog: the program opens its browser at the login page, the dialog follows
// the phone's steps by polling, and a new account is listed when the login succeeds.
import { $, esc, toast } from './dom.js';
import { api, post } from './api.js';
import { S, refresh } from './state.js';
import { openDialog } from './dialogs.js';

const LOGIN_STEPS = ['正在启动岚沃浏览器…', '在弹出的浏览器窗口里，用微信扫描二维码', '在手机上点击「确认登录」'];
let loginStarting = false;
let loginDialogSeq = 0;
let loginDialog = null;

function stopLoginTimer() {
  if (S.loginTimer) { clearInterval(S.loginTimer); S.loginTimer = null; }
}

function loginSteps(status) {
  const cur = { starting: 1, waiting: 2, scanned: 3 }[status] || 1;
  const ok = status === 'success';
  const items = $('modalBody').querySelectorAll('.steps li');
  items.forEach((li, i) => {
    const n = i + 1;
    li.className = ok || n < cur ? 'done' : (n === cur ? 'current' : '');
  });
}

function loginMessage(text, isErr) {
  const m = $('loginMsg');
  if (!m) return;
  m.textContent = text;
  m.className = 'msg-line' + (isErr ? ' err' : '');
}

function closeLoginDialog() {
  if (loginDialog) loginDialog.close();
}

export async function openLogin() {
  if (S.loginSession || loginStarting) return;
  const seq = ++loginDialogSeq;
  loginDialog = openDialog({
    title: '扫码登录公众号',
    body: '<ol class="steps">' + LOGIN_STEPS.map((s, i) => '<li' + (i === 0 ? ' class="current"' : '') + '><span class="num">' + (i + 1) + '</span><span>' + esc(s) + '</span></li>').join('') + '</ol>' +
      '<div id="loginMsg" class="msg-line">首次使用会自动下载并解压岚沃浏览器，约 125MB，请耐心等待。</div>',
    buttons: [{
      label: '取消',
      id: 'loginCancel',
      onClick: (d) => { if (S.loginSession) cancelLogin(); else { loginDialogSeq++; d.close(); } },
    }],
    width: 460,
    // "×", the mask and Escape cancel a login under way; before it is under way, the start
    // still answering is not wanted any more.
    onDismiss: () => { if (S.loginSession) cancelLogin(); else loginDialogSeq++; },
    onClose: stopLoginTimer,
  });
  loginStarting = true;
  let r;
  try {
    r = await post('/api/login/start', {});
  } catch (e) {
    loginStarting = false;
    if (seq === loginDialogSeq) loginMessage('启动失败：' + e.message, true);
    return;
  }
  loginStarting = false;
  if (seq !== loginDialogSeq) {
    // The dialog was closed while the browser started: that login is not wanted any more.
    post('/api/login/cancel', { id: r.sessionId }).catch(() => {});
    return;
  }
  S.loginSession = r.sessionId;
  S.loginTimer = setInterval(pollLogin, 1300);
}

async function pollLogin() {
  const id = S.loginSession;
  if (!id) return;
  let st;
  try {
    st = await api('/api/login/poll?id=' + encodeURIComponent(id));
  } catch (e) {
    if (S.loginSession !== id) return;
    stopLoginTimer();
    S.loginSession = null;
    loginMessage('轮询登录状态失败：' + e.message, true);
    return;
  }
  if (S.loginSession !== id) return;
  loginSteps(st.status);
  if (st.status === 'success') {
    loginMessage('登录成功：' + (st.nickName || ''), false);
    stopLoginTimer();
    S.loginSession = null;
    refresh();
    const seq = loginDialogSeq;
    setTimeout(() => {
      if (seq === loginDialogSeq) closeLoginDialog();
      toast('登录成功：' + (st.nickName || '公众号'), 'ok');
    }, 900);
    return;
  }
  loginMessage(st.message || '', st.status === 'failed' || st.status === 'cancelled');
  if (st.status === 'failed' || st.status === 'cancelled') {
    stopLoginTimer();
    S.loginSession = null;
    refresh();
  }
}

function cancelLogin() {
  const id = S.loginSession;
  S.loginSession = null;
  stopLoginTimer();
  loginDialogSeq++;
  if (id) post('/api/login/cancel', { id }).catch(() => {});
  closeLoginDialog();
  refresh();
}

export function bindLogin() {
  $('btnLogin').addEventListener('click', openLogin);
}
