// The accounts' right-click menu: the per-account actions, placed inside the window.
import { $, esc, toast } from './dom.js';
import { S } from './state.js';
import { displayName } from './account_text.js';
import {
  copySummary, deleteAccount, detailsDialog, groupEditor, moveAccount, noteEditor, openConsole, quotaEditor,
  resetPublished, selectAccount, setParticipation, verifyAccount,
} from './account_actions.js';

export function closeMenu() { $('ctxMenu').hidden = true; }

export function openMenu(a, x, y) {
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

// The menu closes on Escape (before a dialog would take it), on a click or a scroll outside
// it, and on a right click anywhere but on an account row.
export function bindMenu() {
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || $('ctxMenu').hidden) return;
    closeMenu();
    e.stopPropagation();
  }, true);
  document.addEventListener('click', (e) => { if (!$('ctxMenu').contains(e.target)) closeMenu(); }, true);
  document.addEventListener('scroll', (e) => { if (!$('ctxMenu').contains(e.target)) closeMenu(); }, true);
  document.addEventListener('contextmenu', (e) => { if (!e.target.closest || !e.target.closest('.acc-row')) closeMenu(); }, true);
}
