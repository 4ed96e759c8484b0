// The banners of what the person at the machine is needed for (a QR code to scan, a batch that
// stopped, a send to confirm, …): one per alert of the state view, a wait with the picture of
// its code (reloaded when it changes) until the wait ends, a note until it is closed. Without
// the desktop's notifications (the plain HTTP mode) a new alert also raises the page's own
// notification when the user allowed them.
import { $, esc, toast } from './dom.js';
import { post } from './api.js';
import { S, refresh } from './state.js';

const seen = new Set();
let first = true;

function pageNotify(a) {
  if (!('Notification' in window) || Notification.permission !== 'granted') return;
  const who = (a.account ? '「' + a.account + '」' : '') + (a.video ? '《' + a.video + '》' : '');
  try { new Notification('岚沃公众号上传 · ' + a.title, { body: (who ? who + '：' : '') + a.text, tag: 'lanwo-' + a.id }); } catch (e) { /* not allowed here */ }
}

function banner(a) {
  const who = (a.account ? '<b>「' + esc(a.account) + '」</b>' : '') + (a.video ? '《' + esc(a.video) + '》' : '');
  const img = a.imageVersion > 0
    ? '<img class="alert-qr" alt="二维码" src="/api/alert/image?id=' + a.id + '&v=' + a.imageVersion + '">' : '';
  const act = a.waiting ? '<span class="faint">扫码后自动继续</span>'
    : '<button type="button" class="small" data-dismiss="' + a.id + '">知道了</button>';
  return '<div class="alert alert-' + esc(a.kind) + (a.waiting ? ' alert-wait' : '') + '" data-alert="' + a.id + '">' + img +
    '<div class="alert-body"><div class="alert-title">' + esc(a.title) + ' <span class="faint">' + esc(a.at) + '</span></div>' +
    '<div class="alert-text">' + (who ? who + '：' : '') + esc(a.text) + '</div></div>' +
    '<div class="alert-act">' + act + '</div></div>';
}

let drawn = '';
export function drawAlerts() {
  const list = (S.state && S.state.alerts) || [];
  // Waits first (a run is held up by them), newest first.
  const order = list.slice().sort((x, y) => (y.waiting - x.waiting) || (y.id - x.id));
  const html = order.map(banner).join('');
  if (html !== drawn) {
    drawn = html;
    $('alerts').innerHTML = html;
    $('alerts').hidden = order.length === 0;
  }
  if (!S.state.desktopNotify && !first) for (const a of list) if (!seen.has(a.id)) pageNotify(a);
  for (const a of list) seen.add(a.id);
  first = false;
}

export function forgetAlerts() { drawn = ''; }

export function bindAlerts() {
  $('alerts').addEventListener('click', async (ev) => {
    const b = ev.target.closest('[data-dismiss]');
    if (!b) return;
    try {
      await post('/api/alert/dismiss', { id: Number(b.dataset.dismiss) });
      refresh(true);
    } catch (e) {
      toast('关不掉：' + e.message, 'err');
    }
  });
}
