// The log panel (the application's log and the task log, in two tabs) and task tracking:
// watchTask follows a task of the program to its end in the task tab.
import { $, esc, setText, sleep } from './dom.js';
import { api, post } from './api.js';
import { shortResult, shortText } from './format.js';
import { S, refresh } from './state.js';

// The log on screen: lines drawn from the newest backwards. A log drawn anew shows its newest
// LOG_FIRST lines at once and gets the older ones LOG_CHUNK at a time right after, so a long
// task log does not hold up the frame; a log that only grew gets its new lines appended, and
// one whose oldest lines were dropped loses those lines from the top.
const LOG_FIRST = 100;
const LOG_CHUNK = 250;
let logDrawn = null; // {tab, lines, from}: lines[from..] are on screen
let logFillTimer = 0;
const lineKey = (l) => l.at + '\u0001' + l.text + '\u0001' + (l.err ? 1 : 0);
const lineHTML = (l) => '<div class="log-line' + (l.err ? ' err' : '') + '"><span class="at">' + esc(l.at) + '</span>' + esc(l.text) + '</div>';
function linesHTML(lines, from, to) {
  let h = '';
  for (let i = from; i < to; i++) h += lineHTML(lines[i]);
  return h;
}

function sameEnds(a, b) {
  const n = a.length;
  return n === b.length && (n === 0 || (lineKey(a[n - 1]) === lineKey(b[n - 1]) && lineKey(a[0]) === lineKey(b[0]) &&
    lineKey(a[n >> 1]) === lineKey(b[n >> 1])));
}

// How many lines the old log lost at its start when the new one begins with the rest of it
// (the rest followed by new lines, or by nothing); -1 when the new log does not continue the
// old one. The rest is matched by its first, middle and last lines; a few candidate starts
// are tried (repeated lines), then the log is drawn anew.
function logContinues(old, now) {
  const first = lineKey(now[0]), oldLast = lineKey(old[old.length - 1]);
  let tries = 0;
  for (let drop = 0; drop < old.length && tries < 4; drop++) {
    const kept = old.length - drop;
    if (kept > now.length || lineKey(old[drop]) !== first) continue;
    tries++;
    if (lineKey(now[kept - 1]) === oldLast && lineKey(now[kept >> 1]) === lineKey(old[drop + (kept >> 1)])) return drop;
  }
  return -1;
}

export function drawLogs() {
  const tab = S.logTab;
  const lines = tab === 'app' ? ((S.state && S.state.logs) || []) : S.taskLogs;
  const d = logDrawn && logDrawn.tab === tab ? logDrawn : null;
  if (d && sameEnds(d.lines, lines)) {
    d.lines = lines;
    return;
  }
  const box = $('logLines');
  // Read before anything on the page is changed, so reading it costs no layout.
  const nearBottom = logPinned || box.scrollHeight - box.scrollTop - box.clientHeight <= 40;
  const drop = d && d.lines.length && lines.length ? logContinues(d.lines, lines) : -1;
  if (lines.length === 0) {
    box.innerHTML = '<div class="log-empty">' + (tab === 'app' ? '（暂无日志）' : '（还没有任务日志，上传时这里会实时显示进度）') + '</div>';
    logDrawn = { tab, lines, from: 0 };
  } else if (drop >= 0) {
    for (let gone = drop - d.from; gone > 0; gone--) box.firstChild.remove();
    const h = linesHTML(lines, d.lines.length - drop, lines.length);
    if (h) box.insertAdjacentHTML('beforeend', h);
    logDrawn = { tab, lines, from: Math.max(0, d.from - drop) };
  } else {
    const from = Math.max(0, lines.length - LOG_FIRST);
    box.innerHTML = linesHTML(lines, from, lines.length);
    logDrawn = { tab, lines, from };
  }
  if (nearBottom) pinLogBottom();
  if (logDrawn.from > 0 && !logFillTimer) logFillTimer = setTimeout(fillLog, 0);
}

// A log read at its end stays at its end: scrolled there in the next frame, after the frame's
// one layout, instead of laying the page out again at once.
let logPinned = false;
function pinLogBottom() {
  if (logPinned) return;
  logPinned = true;
  requestAnimationFrame(() => {
    logPinned = false;
    const box = $('logLines');
    box.scrollTop = box.scrollHeight;
  });
}

// Adds the next older lines above those on screen; what the reader sees stays in place.
function fillLog() {
  logFillTimer = 0;
  const d = logDrawn;
  if (!d || d.from === 0) return;
  const box = $('logLines');
  const from = Math.max(0, d.from - LOG_CHUNK);
  const height = box.scrollHeight, top = box.scrollTop;
  box.insertAdjacentHTML('afterbegin', linesHTML(d.lines, from, d.from));
  box.scrollTop = top + box.scrollHeight - height;
  d.from = from;
  if (from > 0) logFillTimer = setTimeout(fillLog, 0);
}

export function setLogTab(tab) {
  S.logTab = tab;
  for (const t of document.querySelectorAll('.log-tab')) t.classList.toggle('active', t.dataset.tab === tab);
  logDrawn = null;
  drawLogs();
  if (tab === 'task') drawTaskState();
}

// The panel's part of a redraw: first of all, as drawLogs reads the log's scroll position
// before anything else on the page changes.
export function drawLogPanel() {
  drawLogs();
  if (S.logTab === 'task') drawTaskState();
}

export function forgetLog() {
  logDrawn = null;
  $('logLines').textContent = '';
}

function setTaskStateText(text, cls) {
  const el = $('taskState');
  setText(el, text);
  const c = 'task-state' + (cls ? ' ' + cls : '');
  if (el.className !== c) el.className = c;
  if (el.title !== text) el.title = text;
}

function setStickyState(text, cls) {
  S.lastFeedbackAt = Date.now();
  setTaskStateText(text, cls);
}

function drawTaskState() {
  if (Date.now() - S.lastFeedbackAt < 5000) return;
  const t = S.task;
  if (!t) { setTaskStateText('', ''); return; }
  if (t.status === 'running') setTaskStateText('执行中…', 'running');
  else if (t.status === 'success') setTaskStateText('完成：' + shortResult(t.result), 'ok');
  else setTaskStateText('失败：' + shortText(t.error || '未知错误'), 'bad');
}

// Follows the task to its end in the task tab; answers its last record (null when it could
// not be read). cb, when given, gets that record before the state is read again.
export async function watchTask(id, cb) {
  S.activeTaskId = id;
  S.task = null;
  S.taskLogs = [];
  setLogTab('task');
  for (;;) {
    let t;
    try {
      t = await api('/api/task?id=' + encodeURIComponent(id));
    } catch (e) {
      if (S.activeTaskId === id) setStickyState('任务查询失败：' + e.message, 'bad');
      return null;
    }
    const shown = S.activeTaskId === id;
    if (shown) {
      S.task = t;
      S.taskLogs = t.logs || [];
      if (S.logTab === 'task') drawLogs();
    }
    if (t.status === 'running') {
      if (shown && S.logTab === 'task') drawTaskState();
      await sleep(650);
      continue;
    }
    if (shown) {
      if (t.status === 'success') setStickyState('完成：' + shortResult(t.result), 'ok');
      else setStickyState('失败：' + shortText(t.error || '未知错误'), 'bad');
    }
    if (cb) { try { cb(t); } catch (e) { console.error(e); } }
    refresh();
    return t;
  }
}

export function bindLog() {
  for (const t of document.querySelectorAll('.log-tab')) {
    t.addEventListener('click', (e) => { e.preventDefault(); setLogTab(t.dataset.tab); });
  }
  $('logClear').addEventListener('click', async (e) => {
    e.preventDefault();
    if (S.logTab === 'app') {
      try { await post('/api/logs/clear'); } catch (err) { /* ignored */ }
      refresh();
    } else {
      S.taskLogs = [];
      logDrawn = null;
      drawLogs();
    }
  });
  $('logToggle').addEventListener('click', (e) => {
    e.preventDefault();
    const p = $('logPanel');
    const collapsed = p.classList.toggle('collapsed');
    $('logToggle').textContent = collapsed ? '展开' : '收起';
  });
}
