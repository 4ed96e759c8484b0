// The accounts pane: group and status filters, the search, one row per account with its
// participation box, and the counts under the list. Row clicks select an account, set its
// group or delete it; a right click opens the menu.
import { $, drawEmpty, drawKeyed, esc, setText, toast } from './dom.js';
import { post } from './api.js';
import { S, accountById, refresh } from './state.js';
import { avatarHTML, displayName, isFull, quotaText } from './account_text.js';
import { deleteAccount, groupEditor, selectAccount, setParticipation } from './account_actions.js';
import { openMenu } from './menu.js';
import { checkMany } from './bulk.js';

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

export function drawAccounts() {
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

export function forgetAccounts() {
  accDrawn.clear();
  groupOptionsKey = null;
  $('accList').textContent = '';
}

// The row's box was clicked: a choice that could not be stored is shown as stored again.
async function participationClicked(a, on) {
  if (await setParticipation(a, on)) return;
  const r = accDrawn.get(a.id);
  if (r) r.html = '';
  drawAccounts();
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

export function bindAccounts() {
  const list = $('accList');
  list.addEventListener('click', (e) => {
    const row = e.target.closest('.acc-row');
    if (!row) return;
    const a = accountById(row.dataset.id);
    if (!a) return;
    const act = e.target.closest('[data-act]');
    if (act && act.dataset.act === 'check') { participationClicked(a, act.checked); return; }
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
}
