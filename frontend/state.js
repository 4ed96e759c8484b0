// The client's state and its polling: /api/state read every 2.5 s, the connection notice, and
// the redraw that hands each new view to the parts of the page in the order they were added.
import { $, toast } from './dom.js';

export const S = {
  state: null,
  activeTaskId: '',
  task: null,
  taskLogs: [],
  logTab: 'app',
  loginSession: null,
  loginTimer: null,
  groupFilter: '',
  statusFilter: '',
  search: '',
  lastFeedbackAt: 0,
};

const drawers = []; // {draw, forget}
// draw draws a part of the page from S.state; it runs at every redraw, after those added
// before. forget, when given, makes the part forget what it has on screen, so that its next
// draw is a first one.
export function onRedraw(draw, forget) {
  drawers.push({ draw, forget });
}

export function redraw() {
  if (!S.state) return;
  for (const d of drawers) d.draw();
}

// The next redraw draws every part anew, as on the page's first state (used to measure it).
export function forgetDrawn() {
  for (const d of drawers) if (d.forget) d.forget();
}

// Each poll sends back the tag of the view last shown; an unchanged view answers 304 with no
// body, and nothing is parsed or drawn again. anew reads and draws the view even when it is
// unchanged.
let stateTag = '';
let firstState = true;
let connLost = false;
export async function refresh(anew) {
  if (anew === true) stateTag = '';
  try {
    const headers = stateTag ? { 'If-None-Match': stateTag } : {};
    const r = await fetch('/api/state', { headers, cache: 'no-store' });
    if (r.status === 304) { setConnLost(false); return; }
    if (!r.ok) throw new Error('HTTP ' + r.status);
    const s = await r.json();
    setConnLost(false);
    S.state = s;
    stateTag = r.headers.get('ETag') || '';
    redraw();
    if (firstState) {
      firstState = false;
      if (s.browser && s.browser.status === 'resolving') toast('正在准备岚沃浏览器，首次使用需要下载约 125MB…');
    }
  } catch (e) {
    stateTag = '';
    setConnLost(true);
    console.error('refresh', e);
  }
}

export function startPolling() {
  refresh();
  setInterval(refresh, 2500);
}

function setConnLost(on) {
  if (on === connLost) return;
  connLost = on;
  $('connLost').hidden = !on;
}

export function currentAccount() {
  const st = S.state;
  if (!st || !st.accounts || !st.activeId) return null;
  return st.accounts.find((a) => a.id === st.activeId) || null;
}

export function accountById(id) {
  return ((S.state && S.state.accounts) || []).find((a) => a.id === id) || null;
}
