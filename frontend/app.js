// The page shell: shared client state and helpers, state polling, the accounts pane, the
// current-account bar, the browser chip, the log panel with task tracking, and the dialogs.
// Plain script, no framework; video.js (the video pane) loads after it and uses the functions
// declared here at top level. Every account, video and server text reaches the HTML through
// esc() or textContent, never as markup.
'use strict';

const S = {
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
window.S = S;

const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---------- shared helpers ----------

async function api(path, opts) {
  const o = Object.assign({}, opts || {});
  const headers = Object.assign({}, o.headers || {});
  if (o.body !== undefined && typeof o.body !== 'string') {
    o.body = JSON.stringify(o.body);
    headers['Content-Type'] = 'application/json';
  }
  o.headers = headers;
  if (!o.cache) o.cache = 'no-store';
  const r = await fetch(path, o);
  const text = await r.text();
  let data = null;
  if (text !== '') {
    try { data = JSON.parse(text); } catch (e) { data = { error: text }; }
  }
  if (r.status < 200 || r.status > 299) {
    const msg = data && typeof data.error === 'string' && data.error ? data.error : '请求失败（HTTP ' + r.status + '）';
    throw new Error(msg);
  }
  return data;
}

function post(path, body) {
  return api(path, { method: 'POST', body: body === undefined ? {} : body });
}

function toast(msg, kind) {
  const el = document.createElement('div');
  el.className = 'toast' + (kind ? ' ' + kind : '');
  el.textContent = String(msg);
  $('toasts').appendChild(el);
  const life = kind === 'err' ? 4600 : 2600;
  setTimeout(() => {
    el.classList.add('out');
    setTimeout(() => el.remove(), 250);
  }, life);
}
window.addEventListener('lanwo-download', (e) => toast(e.detail.error ? '保存失败：' + e.detail.error : '已保存到 ' + e.detail.path, e.detail.error ? 'err' : 'ok'));

const ESC_MAP = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
function esc(s) {
  return String(s === undefined || s === null ? '' : s).replace(/[&<>"']/g, (c) => ESC_MAP[c]);
}

// Sets an element's text only when it differs, so an unchanged text is not laid out again.
function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

// One element built from markup whose every text went through esc().
const rowTemplate = document.createElement('template');
function elementFrom(html) {
  rowTemplate.innerHTML = html;
  return rowTemplate.content.firstElementChild;
}

// Draws a list of rows into box, keyed: items are {key, html}; drawn maps each key to the
// row on screen and the markup it was drawn from. A row whose markup is unchanged stays as
// it is, a changed row alone is replaced, rows are put in the items' order and rows no
// longer listed are removed. With nothing drawn yet, the whole list is set in one go.
function drawKeyed(box, drawn, items) {
  if (drawn.size === 0) {
    box.innerHTML = items.map((it) => it.html).join('');
    let el = box.firstElementChild;
    for (const it of items) {
      drawn.set(it.key, { el, html: it.html });
      el = el.nextElementSibling;
    }
    return;
  }
  const seen = new Set();
  let next = box.firstChild;
  for (const it of items) {
    let r = drawn.get(it.key);
    if (!r) {
      r = { el: elementFrom(it.html), html: it.html };
      drawn.set(it.key, r);
    } else if (r.html !== it.html) {
      const el = elementFrom(it.html);
      r.el.replaceWith(el);
      if (next === r.el) next = el;
      r.el = el;
      r.html = it.html;
    }
    seen.add(it.key);
    if (r.el === next) next = next.nextSibling;
    else box.insertBefore(r.el, next);
  }
  // Everything from next on is no longer listed.
  while (next) {
    const after = next.nextSibling;
    next.remove();
    next = after;
  }
  if (seen.size !== drawn.size) {
    for (const k of drawn.keys()) if (!seen.has(k)) drawn.delete(k);
  }
}

// A list's message for "nothing to show" replaces its rows.
function drawEmpty(box, drawn, html) {
  drawn.clear();
  if (box.innerHTML !== html) box.innerHTML = html;
}

let modalOnDismiss = null;
function openModal(title, bodyHTML, footHTML, width) {
  modalOnDismiss = null;
  $('modalTitle').textContent = title;
  $('modalBody').innerHTML = bodyHTML || '';
  $('modalFoot').innerHTML = footHTML || '';
  $('modal').style.width = (width || 520) + 'px';
  $('modalMask').hidden = false;
}

function closeModal() {
  stopLoginTimer();
  modalOnDismiss = null;
  $('modalMask').hidden = true;
  $('modalBody').innerHTML = '';
  $('modalFoot').innerHTML = '';
}

// The "×", a click on the mask and Escape come here.
function dismissModal() {
  if (S.loginSession) { cancelLogin(); return; }
  const f = modalOnDismiss;
  closeModal();
  if (f) f();
}

function confirmDialog(title, text, label) {
  return new Promise((resolve) => {
    openModal(title, '<div>' + esc(text) + '</div>',
      '<button type="button" data-act="no">取消</button><button type="button" class="primary" data-act="yes">' + esc(label || '确认') + '</button>', 440);
    modalOnDismiss = () => resolve(false);
    $('modalFoot').querySelector('[data-act=no]').onclick = () => { closeModal(); resolve(false); };
    $('modalFoot').querySelector('[data-act=yes]').onclick = () => { closeModal(); resolve(true); };
  });
}

function currentAccount() {
  const st = S.state;
  if (!st || !st.accounts || !st.activeId) return null;
  return st.accounts.find((a) => a.id === st.activeId) || null;
}

function displayName(a) { return a.nickName || a.userName || a.id; }
function nickOrId(a) { return a.nickName || a.id; }
function isFull(a) { return a.publishLimit > 0 && a.published >= a.publishLimit; }
function quotaText(a) { return '已发 ' + a.published + '/' + (a.publishLimit > 0 ? a.publishLimit : '不限'); }

function pad2(n) { return (n < 10 ? '0' : '') + n; }
// Local YYYY-MM-DD HH:MM, "—" for an absent, unset or unreadable time.
function fmtTime(s) {
  if (!s) return '—';
  const d = new Date(s);
  if (isNaN(d.getTime()) || d.getFullYear() <= 1) return '—';
  return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) + ' ' + pad2(d.getHours()) + ':' + pad2(d.getMinutes());
}
function fmtLocale(s) {
  if (!s) return '—';
  const d = new Date(s);
  if (isNaN(d.getTime()) || d.getFullYear() <= 1) return '—';
  return d.toLocaleString();
}

function shortText(s) {
  const t = String(s || '').replace(/\s+/g, ' ').trim();
  const chars = Array.from(t);
  return chars.length > 46 ? chars.slice(0, 46).join('') + '…' : t;
}
function shortResult(r) {
  const s = String(r || '');
  if (s === '') return 'OK';
  if (s[0] === '[' || s[0] === '{') return '已获取结果';
  return shortText(s);
}

// ---------- state polling ----------

// Each poll sends back the tag of the view last shown; an unchanged view answers 304 with no
// body, and nothing is parsed or drawn again.
let stateTag = '';
let firstState = true;
let connLost = false;
async function refresh() {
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
window.refresh = refresh;

function setConnLost(on) {
  if (on === connLost) return;
  connLost = on;
  $('connLost').hidden = !on;
}

function redraw() {
  const st = S.state;
  if (!st) return;
  setText($('version'), 'v' + st.version);
  $('mockTag').hidden = !st.mock;
  drawLogs(); // first: it reads the log's scroll position before anything else changes
  drawAccounts();
  drawCurrent();
  drawBrowserChip();
  if (S.logTab === 'task') drawTaskState();
  if (typeof window.onStateRefreshed === 'function') window.onStateRefreshed();
}

// ---------- accounts pane ----------

let groupOptionsKey = null;
const accDrawn = new Map(); // account id -> {el, html} of its row on screen
function filteredAccounts() {
  const accs = (S.state && S.state.accounts) || [];
  const q = S.search.trim().toLowerCase();
  return accs.filter((a) => {
    if (S.groupFilter === '__none__') { if (a.group) return false; }
    else if (S.groupFilter && a.group !== S.groupFilter) return false;
    if (S.statusFilter === 'alive' && !a.sessionAlive) return false;
    if (S.statusFilter === 'dead' && a.valid) return false;
    if (S.statusFilter === 'full' && !isFull(a)) return false;
    if (q) {
      const hay = [a.nickName, a.note, a.userName, a.group].map((x) => String(x || '').toLowerCase());
      if (!hay.some((h) => h.includes(q))) return false;
    }
    return true;
  });
}

function drawGroupOptions(accs) {
  const groups = Array.from(new Set(accs.map((a) => a.group).filter((g) => g))).sort();
  const key = JSON.stringify(groups);
  const sel = $('groupFilter');
  if (key !== groupOptionsKey) {
    groupOptionsKey = key;
    sel.innerHTML = '<option value="">全部分组</option>' +
      groups.map((g) => '<option value="' + esc(g) + '">' + esc(g) + '</option>').join('') +
      '<option value="__none__">未分组</option>';
  }
  if (sel.value !== S.groupFilter) sel.value = S.groupFilter;
  if (sel.value !== S.groupFilter) {
    // A group that no account has any more still shows as the current filter.
    const o = document.createElement('option');
    o.value = S.groupFilter; o.textContent = S.groupFilter;
    sel.insertBefore(o, sel.lastChild);
    groupOptionsKey = null;
    sel.value = S.groupFilter;
  }
}

function avatarHTML(a, cls) {
  const ch = Array.from(a.nickName || a.userName || '')[0];
  const letter = ch ? ch.toUpperCase() : '?';
  const img = a.headImg ? '<img src="' + esc(a.headImg) + '" alt="" loading="lazy" referrerpolicy="no-referrer">' : '';
  return '<span class="avatar' + (cls ? ' ' + cls : '') + '"><span class="letter">' + esc(letter) + '</span>' + img + '</span>';
}

function accountRowHTML(a, activeId) {
  const checked = !a.disabled;
  const cls = ['acc-row'];
  if (a.id === activeId) cls.push('active');
  if (isFull(a) || !checked) cls.push('faded');
  const stateWord = a.sessionAlive ? '在线' : (a.valid ? '已保存' : '可能失效');
  const dot = a.sessionAlive ? 'ok' : (a.valid ? '' : 'bad');
  const group = a.group
    ? '<span class="tag acc-group" data-act="group" title="点击设置分组">' + esc(a.group) + '</span>'
    : '<span class="tag tag-none acc-group" data-act="group" title="点击设置分组">未分组</span>';
  return '<div class="' + cls.join(' ') + '" data-id="' + esc(a.id) + '" title="' + esc(a.userName || a.id) + '">' +
    '<input type="checkbox" data-act="check" title="勾选=参与批量发布"' + (checked ? ' checked' : '') + '>' +
    avatarHTML(a) +
    '<div class="acc-main"><div class="acc-name-line"><span class="acc-name">' + esc(displayName(a)) + '</span>' + group + '</div>' +
    '<div class="acc-sub">' + esc(stateWord) + ' · ' + esc(quotaText(a)) + '</div>' +
    (a.note ? '<div class="acc-note">' + esc(a.note) + '</div>' : '') +
    '</div><i class="dot ' + dot + '"></i>' +
    '<a class="acc-del" data-act="del" title="删除这个公众号">×</a></div>';
}

function drawAccounts() {
  const accs = (S.state && S.state.accounts) || [];
  drawGroupOptions(accs);
  if ($('statusFilter').value !== S.statusFilter) $('statusFilter').value = S.statusFilter;
  setText($('accHeader'), '公众号（' + accs.length + '）');
  const checked = accs.filter((a) => !a.disabled).length;
  setText($('checkedCount'), checked + ' 个参与发布');
  setText($('bulkCount'), '已勾选 ' + checked + ' 个');
  if ($('bulkBar').hidden !== (checked === 0)) $('bulkBar').hidden = checked === 0;
  const list = filteredAccounts();
  const box = $('accList');
  if (list.length === 0) {
    drawEmpty(box, accDrawn, '<div class="acc-empty">' + (accs.length ? '这个分组下没有公众号' : '还没有公众号，点右上角「＋ 扫码」') + '</div>');
    return;
  }
  const activeId = S.state.activeId;
  drawKeyed(box, accDrawn, list.map((a) => ({ key: a.id, html: accountRowHTML(a, activeId) })));
}

function accountById(id) {
  return ((S.state && S.state.accounts) || []).find((a) => a.id === id) || null;
}

async function selectAccount(a) {
  if (!a || (S.state && S.state.activeId === a.id)) return;
  try {
    await post('/api/account/active', { id: a.id });
    S.state.activeId = a.id;
    drawAccounts();
    drawCurrent();
    if (typeof window.onAccountSwitched === 'function') window.onAccountSwitched();
    toast('已切换到「' + displayName(a) + '」', 'ok');
  } catch (e) {
    toast('切换失败：' + e.message, 'err');
  }
}

async function deleteAccount(a) {
  const ok = await confirmDialog('删除这个公众号？',
    '「' + displayName(a) + '」会从列表移除，它的浏览器数据目录也会被删掉，需要重新扫码才能再用。本地视频素材不受影响。', '删除');
  if (!ok) return;
  try {
    await post('/api/account/remove', { id: a.id });
    toast('已删除「' + displayName(a) + '」');
    refresh();
  } catch (e) {
    toast('删除失败：' + e.message, 'err');
  }
}

async function setParticipation(a, on) {
  try {
    await post('/api/account/options', { id: a.id, disabled: !on });
    a.disabled = !on;
  } catch (e) {
    toast('保存失败：' + e.message, 'err');
    // The box shows the stored choice again.
    const r = accDrawn.get(a.id);
    if (r) r.html = '';
    drawAccounts();
  }
  refresh();
}

async function selectAllChanged() {
  const on = $('selectAll').checked;
  for (const a of filteredAccounts()) {
    if (!a.disabled === on) continue;
    try {
      await post('/api/account/options', { id: a.id, disabled: !on });
      a.disabled = !on;
    } catch (e) {
      toast('保存失败：' + e.message, 'err');
      break;
    }
  }
  refresh();
}

async function verifyAccount(a) {
  try {
    const r = await post('/api/account/verify', { id: a.id });
    toast('正在检查「' + nickOrId(a) + '」的登录态…');
    await watchTask(r.taskId);
    refresh();
  } catch (e) {
    toast('检查失败：' + e.message, 'err');
  }
}

async function openConsole(a) {
  try {
    await post('/api/account/signbrowser', { id: a.id });
    toast('正在打开公众号后台…');
  } catch (e) {
    toast('打开失败：' + e.message, 'err');
  }
}

async function moveAccount(a, dir) {
  try {
    await post('/api/account/move', { id: a.id, dir });
  } catch (e) {
    toast('移动失败：' + e.message, 'err');
  }
  refresh();
}

function wholeNumber(v) {
  const n = Math.trunc(Number(String(v).trim()));
  return Number.isFinite(n) && n > 0 ? n : 0;
}

// A small one-field dialog; onSave gets the field's text and runs the action.
function fieldDialog(title, textHTML, label, inputHTML, buttonLabel, onSave) {
  openModal(title, '<div>' + textHTML + '</div><label class="field"><span>' + esc(label) + '</span>' + inputHTML + '</label>',
    '<button type="button" data-act="no">取消</button><button type="button" class="primary" data-act="yes">' + esc(buttonLabel) + '</button>', 420);
  const input = $('modalBody').querySelector('input');
  const save = () => onSave(input.value);
  $('modalFoot').querySelector('[data-act=no]').onclick = closeModal;
  $('modalFoot').querySelector('[data-act=yes]').onclick = save;
  input.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); save(); } });
  input.focus();
  input.select();
}

function quotaEditor(a) {
  fieldDialog('设置发布数量', esc('「' + nickOrId(a) + '」一轮最多发几条？填 0 表示不限。'), '发布数量',
    '<input type="number" min="0" max="9999" value="' + esc(a.publishLimit || 0) + '">', '保存', async (v) => {
      const n = wholeNumber(v);
      try {
        await post('/api/account/quota', { id: a.id, limit: n });
        closeModal();
        toast(n > 0 ? '已设置：' + n + ' 条' : '已设为不限', 'ok');
        refresh();
      } catch (e) {
        toast('保存失败：' + e.message, 'err');
      }
    });
}

function noteEditor(a) {
  fieldDialog('设置备注', esc('给「' + nickOrId(a) + '」加个备注，只在本机显示。'), '备注',
    '<input type="text" maxlength="40" placeholder="例如 主号 / 客户A" value="' + esc(a.note || '') + '">', '保存', async (v) => {
      const note = v.trim();
      try {
        await post('/api/account/options', { id: a.id, note });
        closeModal();
        toast(note ? '备注已保存' : '备注已清空', 'ok');
        refresh();
      } catch (e) {
        toast('保存失败：' + e.message, 'err');
      }
    });
}

function groupEditor(a) {
  fieldDialog('设置分组', esc('给「' + nickOrId(a) + '」设置一个分组，顶部可以按分组筛选。') + '<br><span class="faint">留空表示未分组。</span>', '分组名',
    '<input type="text" maxlength="20" placeholder="例如 A组 / 视频号专用" value="' + esc(a.group || '') + '">', '保存', async (v) => {
      const group = v.trim();
      try {
        await post('/api/account/options', { id: a.id, group });
        closeModal();
        toast(group ? '已设为「' + group + '」' : '已设为未分组', 'ok');
        S.groupFilter = '';
        refresh();
      } catch (e) {
        toast('保存失败：' + e.message, 'err');
      }
    });
}

async function resetPublished(a) {
  const ok = await confirmDialog('已发数清零？', '「' + nickOrId(a) + '」的已发条数会归零，配额不变。', '清零');
  if (!ok) return;
  try {
    await post('/api/account/resetpublished', { id: a.id });
    toast('已清零', 'ok');
    refresh();
  } catch (e) {
    toast('清零失败：' + e.message, 'err');
  }
}

async function copyText(text) {
  try {
    if (navigator.clipboard && navigator.clipboard.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch (e) { /* fall back below */ }
  const ta = document.createElement('textarea');
  ta.value = text;
  ta.style.position = 'fixed';
  ta.style.opacity = '0';
  document.body.appendChild(ta);
  ta.select();
  let ok = false;
  try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
  ta.remove();
  return ok;
}

async function copySummary(a) {
  const text = ['公众号：' + (a.nickName || ''), '原始ID：' + (a.userName || ''), '分组：' + (a.group || '未分组'),
    '备注：' + (a.note || ''), '已发：' + a.published + '/' + (a.publishLimit > 0 ? a.publishLimit : '不限')].join('\n');
  if (await copyText(text)) toast('已复制到剪贴板', 'ok');
  else toast('复制失败，请手动选择', 'err');
}

// ---------- context menu ----------

function closeMenu() { $('ctxMenu').hidden = true; }

function openMenu(a, x, y) {
  const active = S.state && S.state.activeId === a.id;
  const items = [
    ['设为当前账号', active ? '当前' : '', () => selectAccount(a)],
    ['账号详情', '', () => detailsDialog(a)],
    ['检查登录态', '', () => verifyAccount(a)],
    ['打开公众号后台', '', () => openConsole(a)],
    null,
    ['上移', '', () => moveAccount(a, -1)],
    ['下移', '', () => moveAccount(a, 1)],
    null,
    ['参与批量发布', a.disabled ? '' : '✓', () => setParticipation(a, !!a.disabled)],
    ['修改分组…', a.group || '未分组', () => groupEditor(a)],
    ['设置发布数量…', a.publishLimit > 0 ? a.publishLimit + ' 条' : '不限', () => quotaEditor(a)],
    ['已发数清零', String(a.published), () => resetPublished(a)],
    ['设置备注…', a.note ? '已设' : '', () => noteEditor(a)],
    ['复制公众号信息', '', () => copySummary(a)],
    null,
    ['删除账号', '', () => deleteAccount(a), 'danger'],
  ];
  const m = $('ctxMenu');
  m.innerHTML = '<div class="ctx-head">' + esc(displayName(a)) + '</div>' + items.map((it, i) => it === null
    ? '<div class="ctx-sep"></div>'
    : '<div class="ctx-item' + (it[3] ? ' ' + it[3] : '') + '" data-i="' + i + '"><span>' + esc(it[0]) + '</span><span class="hint">' + esc(it[1]) + '</span></div>').join('');
  m.onclick = (e) => {
    const el = e.target.closest('.ctx-item');
    if (!el) return;
    closeMenu();
    Promise.resolve().then(() => items[Number(el.dataset.i)][2]()).catch((err) => toast(err && err.message ? err.message : String(err), 'err'));
  };
  m.hidden = false;
  m.style.left = '0px';
  m.style.top = '0px';
  const w = m.offsetWidth, h = m.offsetHeight;
  const left = Math.max(6, Math.min(x, window.innerWidth - w - 6));
  const top = Math.max(6, Math.min(y, window.innerHeight - h - 6));
  m.style.left = left + 'px';
  m.style.top = top + 'px';
}

// ---------- bulk bar ----------

function checkedIds() {
  return ((S.state && S.state.accounts) || []).filter((a) => !a.disabled).map((a) => a.id);
}

async function bulkCall(action, value, number) {
  const ids = checkedIds();
  if (ids.length === 0) { toast('先勾选要操作的账号', 'err'); return; }
  try {
    const r = await post('/api/accounts/batch', { ids, action, value: value || '', number: number || 0 });
    if (r.failed) toast('已处理 ' + r.done + ' 个，失败 ' + r.failed + ' 个', 'err');
    else toast('已处理 ' + r.done + ' 个号', 'ok');
    refresh();
  } catch (e) {
    toast('操作失败：' + e.message, 'err');
  }
}

async function checkMany(ids) {
  try {
    const r = await post('/api/accounts/verifyall', { ids });
    toast('正在检查 ' + r.count + ' 个账号的登录态…');
    const t = await watchTask(r.taskId);
    if (t) {
      if (t.status === 'success') toast(t.result || '检查完成', 'ok');
      else toast('检查失败：' + (t.error || '未知错误'), 'err');
    }
    refresh();
  } catch (e) {
    toast('检查失败：' + e.message, 'err');
  }
}

async function bulkAction(kind) {
  const n = checkedIds().length;
  if (kind === 'verify') {
    if (n === 0) { toast('先勾选要操作的账号', 'err'); return; }
    return checkMany(checkedIds());
  }
  if (n === 0) { toast('先勾选要操作的账号', 'err'); return; }
  if (kind === 'group') {
    fieldDialog('批量设置分组', esc('把勾选的 ' + n + ' 个号都设成同一个分组。留空表示未分组。'), '分组名',
      '<input type="text" maxlength="20" placeholder="例如 A组 / 视频号专用">', '应用', async (v) => {
        closeModal();
        S.groupFilter = '';
        await bulkCall('group', v.trim(), 0);
      });
  } else if (kind === 'quota') {
    fieldDialog('批量设置发布数量', esc('把勾选的 ' + n + ' 个号都设成同一个上限。0 表示不限。'), '发布数量',
      '<input type="number" min="0" max="9999" value="0">', '应用', async (v) => {
        closeModal();
        await bulkCall('quota', '', wholeNumber(v));
      });
  } else if (kind === 'reset') {
    if (await confirmDialog('批量清零已发数？', '勾选的 ' + n + ' 个号的已发条数都会归零，配额不变。', '清零')) await bulkCall('reset');
  } else if (kind === 'delete') {
    if (await confirmDialog('批量删除账号？', '会删掉勾选的 ' + n + ' 个号（含它们的浏览器数据目录），不可恢复。素材文件不受影响。', '删除')) await bulkCall('delete');
  }
}

// ---------- current-account bar and browser chip ----------

function drawCurrent() {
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
  setText($('curSub'), (a.userName || '原始ID未知') + ' · 登录于 ' + fmtTime(a.loginAt) + (a.sessionAlive ? ' · 浏览器在线' : ''));
  for (const b of btns) { if (b.disabled) b.disabled = false; if (b.title) b.title = ''; }
}

function drawBrowserChip() {
  const b = (S.state && S.state.browser) || {};
  const dot = $('browserChip').querySelector('.dot');
  let cls = '', text = '岚沃浏览器未检查';
  if (b.status === 'ready') { cls = 'ok'; text = '岚沃浏览器就绪'; }
  else if (b.status === 'resolving') { cls = 'busy'; text = b.downloading ? '下载中 ' + (b.pct || 0) + '%' : (b.message || '准备中…'); }
  else if (b.status === 'error') { cls = 'bad'; text = '浏览器准备失败'; }
  const dotClass = 'dot' + (cls ? ' ' + cls : '');
  if (dot.className !== dotClass) dot.className = dotClass;
  setText($('browserText'), text);
  const title = b.exe || b.message || '岚沃浏览器状态';
  if ($('browserChip').title !== title) $('browserChip').title = title;
}

// ---------- log panel and task tracking ----------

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

function drawLogs() {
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

function setLogTab(tab) {
  S.logTab = tab;
  for (const t of document.querySelectorAll('.log-tab')) t.classList.toggle('active', t.dataset.tab === tab);
  logDrawn = null;
  drawLogs();
  if (tab === 'task') drawTaskState();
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

async function watchTask(id, cb) {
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

// ---------- QR login ----------

function stopLoginTimer() {
  if (S.loginTimer) { clearInterval(S.loginTimer); S.loginTimer = null; }
}

const LOGIN_STEPS = ['正在启动岚沃浏览器…', '在弹出的浏览器窗口里，用微信扫描二维码', '在手机上点击「确认登录」'];
let loginStarting = false;
let loginDialogSeq = 0;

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

async function openLogin() {
  if (S.loginSession || loginStarting) return;
  closeModal();
  const seq = ++loginDialogSeq;
  openModal('扫码登录公众号',
    '<ol class="steps">' + LOGIN_STEPS.map((s, i) => '<li' + (i === 0 ? ' class="current"' : '') + '><span class="num">' + (i + 1) + '</span><span>' + esc(s) + '</span></li>').join('') + '</ol>' +
    '<div id="loginMsg" class="msg-line">首次使用会自动下载并解压岚沃浏览器，约 125MB，请耐心等待。</div>',
    '<button type="button" id="loginCancel">取消</button>', 460);
  $('loginCancel').onclick = () => { if (S.loginSession) cancelLogin(); else { loginDialogSeq++; closeModal(); } };
  modalOnDismiss = () => { loginDialogSeq++; };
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
      if (seq === loginDialogSeq) closeModal();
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
  closeModal();
  refresh();
}

// ---------- settings ----------

const ENDPOINT_FIELDS = [['接口根地址', 'base'], ['首页（校验登录态）', 'home'], ['视频素材列表', 'videoList'], ['公众号列表', 'accountList'], ['切换公众号', 'accountSwitch']];

async function openSettings() {
  let s;
  try {
    s = await api('/api/settings');
  } catch (e) {
    toast('读取设置失败：' + e.message, 'err');
    return;
  }
  s = s || {};
  const ep = s.endpoints || {};
  const field = (label, hint, id, value, extra) => '<label class="field"><span>' + esc(label) + (hint ? ' <span class="hint">' + esc(hint) + '</span>' : '') + '</span>' +
    '<input type="text" id="' + id + '" value="' + esc(value || '') + '"' + (extra || '') + '></label>';
  const body =
    (S.state && S.state.mock ? '<div class="notice">当前处于模拟模式：接口根地址会被本地模拟服务器覆盖，实际不会请求微信。</div>' : '') +
    '<div class="section-title">岚沃浏览器</div>' +
    field('手动指定路径', '优先级最高，留空则走注册表→环境变量', 'setBrowserPath', s.browserPath, ' placeholder="' + esc('留空自动查找，例如 D:\\lib\\zaduvovevezu') + '"') +
    field('下载地址覆盖', '留空则读环境变量 lanwobrowser', 'setDownloadUrl', s.downloadUrl, ' placeholder="例如 https://dl.example.com/zaduvovevezu.7z"') +
    '<div class="note">查找顺序：注册表 <code>HKCU\\SOFTWARE\\zadezuvuz\\zaduvovevezu</code> → 环境变量 <code>lanwobrowser</code>（下载地址，支持 302 跳转）→ 内置地址。下载后 7z 解压到 <code>lib\\zaduvovevezu</code> 并写回注册表。</div>' +
    '<div class="section-title">行为</div>' +
    field('登录页地址', '', 'setLoginUrl', s.loginUrl) +
    '<label class="field"><span>请求超时（秒）</span><input type="number" id="setTimeout" min="5" max="300" value="' + esc(s.timeoutSec ? s.timeoutSec : 30) + '"></label>' +
    '<div><label class="check"><input type="checkbox" id="setKeepBrowser"' + (s.keepBrowser ? ' checked' : '') + '>登录后保留浏览器（签名桥需要）</label></div>' +
    '<div style="margin-top:6px"><label class="check"><input type="checkbox" id="setMockMode"' + (s.mockMode ? ' checked' : '') + '>模拟模式（不连真微信）</label></div>' +
    '<div class="section-title">协议接口（微信改版时在这里换，不用改代码）</div>' +
    ENDPOINT_FIELDS.map(([label, key]) => '<label class="field"><span>' + esc(label) + ' <code>' + esc(key) + '</code></span>' +
      '<input type="text" class="mono" data-ep="' + esc(key) + '" value="' + esc(ep[key] || '') + '"></label>').join('') +
    '<div class="note">占位符：<code>{token}</code>、<code>{ticket}</code>、<code>{fingerprint}</code>、<code>{pass_ticket}</code>，发请求前会自动替换。</div>';
  openModal('设置', body, '<button type="button" data-act="no">取消</button><button type="button" class="primary" id="settingsSave">保存</button>', 620);
  $('modalFoot').querySelector('[data-act=no]').onclick = closeModal;
  $('settingsSave').onclick = async () => {
    const endpoints = {};
    for (const el of $('modalBody').querySelectorAll('[data-ep]')) endpoints[el.dataset.ep] = el.value.trim();
    const t = wholeNumber($('setTimeout').value);
    const body = {
      browserPath: $('setBrowserPath').value.trim(),
      downloadUrl: $('setDownloadUrl').value.trim(),
      loginUrl: $('setLoginUrl').value.trim(),
      timeoutSec: t > 0 ? t : 30,
      keepBrowser: $('setKeepBrowser').checked,
      mockMode: $('setMockMode').checked,
      endpoints,
    };
    try {
      await post('/api/settings', body);
      closeModal();
      toast('设置已保存', 'ok');
      refresh();
    } catch (e) {
      toast('保存失败：' + e.message, 'err');
    }
  };
}

// ---------- statistics ----------

let lastStats = null;
async function openStats() {
  openModal('数据看板', '<div class="faint">正在统计…</div>', '<button type="button" data-act="close">关闭</button>', 720);
  $('modalFoot').querySelector('[data-act=close]').onclick = closeModal;
  let st;
  try {
    st = await api('/api/stats');
  } catch (e) {
    $('modalBody').innerHTML = '<div class="err-text">' + esc('统计失败：' + e.message) + '</div>';
    return;
  }
  lastStats = st;
  const days = st.days || [];
  const week = days.reduce((n, d) => n + (d.count || 0), 0);
  const max = Math.max(1, ...days.map((d) => d.count || 0));
  const fig = (num, unit, label, sub) => '<div class="stat-fig"><div><span class="num">' + esc(num) + '</span><span class="unit">' + esc(unit) + '</span></div>' +
    '<div class="lbl">' + esc(label) + '</div>' + (sub ? '<div class="sub">' + esc(sub) + '</div>' : '') + '</div>';
  const accRows = (st.accounts || []).map((a) => '<tr><td title="' + esc(a.nickName || '—') + '">' + esc(a.nickName || '—') + '</td><td>' + esc(a.count) + '</td><td>' + esc(a.today) + '</td></tr>').join('');
  const recRows = (st.recent || []).map((r) => '<tr><td title="' + esc(r.title || '—') + '">' + esc(r.title || '—') + '</td><td title="' + esc(r.nickName || '—') + '">' + esc(r.nickName || '—') + '</td><td>' + esc(r.at) + '</td></tr>').join('');
  const none = (cols) => '<tr><td colspan="' + cols + '" class="faint">还没有发布记录</td></tr>';
  $('modalBody').innerHTML =
    '<div class="stat-figs">' +
    fig(st.total || 0, '条', '累计发布') + fig(st.today || 0, '条', '今日发布') +
    fig((st.enabled || 0) + ' / ' + (st.accCount || 0), '', '参与账号', '勾选 / 全部') + fig(week, '条', '近 7 天') + '</div>' +
    '<h4 style="margin:0">近 7 天发布量</h4>' +
    '<div class="bars">' + days.map((d) => '<div class="bar-col" title="' + esc(d.date + '：' + (d.count || 0) + ' 条') + '">' +
      '<div class="bar-count">' + (d.count ? esc(d.count) : '') + '</div>' +
      '<div class="bar" style="height:' + Math.round((d.count || 0) / max * 96) + 'px"></div>' +
      '<div class="bar-date">' + esc(d.date) + '</div></div>').join('') + '</div>' +
    '<div class="stat-tables"><div><h4>按账号</h4><table class="grid" id="statAccounts"><colgroup><col><col style="width:52px"><col style="width:52px"></colgroup><thead><tr><th>公众号</th><th>累计</th><th>今日</th></tr></thead><tbody>' + (accRows || none(3)) + '</tbody></table></div>' +
    '<div><h4>最近发布</h4><table class="grid" id="statRecent"><colgroup><col><col style="width:30%"><col style="width:112px"></colgroup><thead><tr><th>标题</th><th>账号</th><th>时间</th></tr></thead><tbody>' + (recRows || none(3)) + '</tbody></table></div></div>' +
    '<div class="stat-foot"><a class="link" href="#" id="exportCsv">导出 CSV</a><span class="faint">统计口径：本机发布台账（每次成功发表记一条）</span></div>';
  $('exportCsv').onclick = (e) => { e.preventDefault(); exportCsv(lastStats); };
}

function csvCell(v) { return '"' + String(v === undefined || v === null ? '' : v).replace(/"/g, '""') + '"'; }
function exportCsv(st) {
  const rows = [['标题', '公众号', '发表时间']].concat((st.recent || []).map((r) => [r.title, r.nickName, r.at]));
  const text = '\ufeff' + rows.map((r) => r.map(csvCell).join(',')).join('\r\n');
  const blob = new Blob([text], { type: 'text/csv;charset=utf-8' });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = '发布记录_' + new Date().toISOString().slice(0, 10) + '.csv';
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
  toast('已导出 CSV', 'ok');
}

// ---------- switch account ----------

async function openSwitch() {
  const a = currentAccount();
  if (!a) return;
  openModal('切换其它公众号', '<div class="faint">正在获取可切换的公众号列表…</div>', '<button type="button" data-act="close">关闭</button>', 480);
  $('modalFoot').querySelector('[data-act=close]').onclick = closeModal;
  const body = $('modalBody');
  let t;
  try {
    const r = await api('/api/account/switchable?id=' + encodeURIComponent(a.id));
    t = await watchTask(r.taskId);
  } catch (e) {
    if (body.isConnected && $('modalTitle').textContent === '切换其它公众号') body.innerHTML = '<div class="err-text">' + esc('获取失败：' + e.message) + '</div>';
    return;
  }
  if ($('modalMask').hidden || $('modalTitle').textContent !== '切换其它公众号') return;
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
    closeModal();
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

// ---------- account details ----------

function detailsDialog(a) {
  const row = (k, vHTML) => '<div class="k">' + esc(k) + '</div><div class="v">' + vHTML + '</div>';
  const txt = (v) => esc(v ? v : '—');
  const faint = (v) => '<span class="faint">' + esc(v) + '</span>';
  const state = a.sessionAlive ? esc('浏览器会话在线') : (a.valid ? esc('登录态已保存') : '<span class="err-text">可能已失效</span>');
  openModal('账号详情', '<div class="detail-grid">' +
    row('昵称', txt(a.nickName)) +
    row('原始ID', txt(a.userName)) +
    row('分组', a.group ? esc(a.group) : faint('未分组')) +
    row('备注', a.note ? esc(a.note) : faint('无')) +
    row('状态', state) +
    row('参与发布', a.disabled ? '否' : '是') +
    row('已发 / 配额', esc(a.published + ' / ' + (a.publishLimit > 0 ? a.publishLimit : '不限'))) +
    row('素材目录', a.videoDir ? esc(a.videoDir) : faint('未设置')) +
    row('登录时间', esc(fmtLocale(a.loginAt))) +
    row('最后检查', esc(fmtLocale(a.lastCheck))) +
    row('来源', txt(a.source)) +
    row('token', a.tokenTail ? esc('…' + a.tokenTail) : '—') +
    row('浏览器目录', txt(a.profileDir)) +
    '</div>', '<button type="button" data-act="close">关闭</button>', 560);
  $('modalFoot').querySelector('[data-act=close]').onclick = closeModal;
}

// ---------- binding ----------

function bind() {
  const list = $('accList');
  list.addEventListener('click', (e) => {
    const row = e.target.closest('.acc-row');
    if (!row) return;
    const a = accountById(row.dataset.id);
    if (!a) return;
    const act = e.target.closest('[data-act]');
    if (act && act.dataset.act === 'check') { setParticipation(a, act.checked); return; }
    if (act && act.dataset.act === 'group') { e.preventDefault(); groupEditor(a); return; }
    if (act && act.dataset.act === 'del') { e.preventDefault(); deleteAccount(a); return; }
    selectAccount(a);
  });
  list.addEventListener('contextmenu', (e) => {
    const row = e.target.closest('.acc-row');
    if (!row) return;
    const a = accountById(row.dataset.id);
    if (!a) return;
    e.preventDefault();
    openMenu(a, e.clientX, e.clientY);
  });
  // A head image that fails to load is hidden; the letter under it shows.
  document.addEventListener('error', (e) => {
    const t = e.target;
    if (t && t.tagName === 'IMG' && t.parentElement && t.parentElement.classList.contains('avatar')) t.hidden = true;
  }, true);
  $('groupFilter').addEventListener('change', (e) => { S.groupFilter = e.target.value; drawAccounts(); });
  $('statusFilter').addEventListener('change', (e) => { S.statusFilter = e.target.value; drawAccounts(); });
  $('search').addEventListener('input', (e) => { S.search = e.target.value; drawAccounts(); });
  $('selectAll').addEventListener('change', selectAllChanged);
  $('verifyAll').addEventListener('click', (e) => { e.preventDefault(); checkMany([]); });
  $('bulkBar').addEventListener('click', (e) => {
    const l = e.target.closest('[data-bulk]');
    if (!l) return;
    e.preventDefault();
    bulkAction(l.dataset.bulk);
  });
  $('btnLogin').addEventListener('click', openLogin);
  $('btnSettings').addEventListener('click', openSettings);
  $('btnStats').addEventListener('click', openStats);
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
  $('browserPrepare').addEventListener('click', async (e) => {
    e.preventDefault();
    try {
      await post('/api/browser/prepare');
      toast('开始准备浏览器…');
      refresh();
    } catch (err) {
      toast(err.message, 'err');
    }
  });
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
  $('modalClose').addEventListener('click', (e) => { e.preventDefault(); dismissModal(); });
  $('modalMask').addEventListener('click', (e) => { if (e.target === $('modalMask')) dismissModal(); });
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    if (!$('ctxMenu').hidden) { closeMenu(); return; }
    if (!$('modalMask').hidden) dismissModal();
  });
  document.addEventListener('click', (e) => { if (!$('ctxMenu').contains(e.target)) closeMenu(); }, true);
  document.addEventListener('scroll', (e) => { if (!$('ctxMenu').contains(e.target)) closeMenu(); }, true);
  document.addEventListener('contextmenu', (e) => { if (!e.target.closest || !e.target.closest('.acc-row')) closeMenu(); }, true);
}

bind();
refresh();
setInterval(refresh, 2500);
