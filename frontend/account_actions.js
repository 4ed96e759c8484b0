// What can be done to one account: make it the current one, take it into batches or out,
// check its login, open its console, move it, edit its quota, note and group, clear its
// count, copy its summary, show its details, delete it.
import { esc, toast } from './dom.js';
import { post } from './api.js';
import { formatDate, wholeNumber } from './format.js';
import { S, redraw, refresh } from './state.js';
import { confirmDialog, fieldDialog, openDialog } from './dialogs.js';
import { watchTask } from './log.js';
import { displayName, nickOrId } from './account_text.js';

export async function selectAccount(a) {
  if (!a || (S.state && S.state.activeId === a.id)) return;
  try {
    await post('/api/account/active', { id: a.id });
    S.state.activeId = a.id;
    redraw();
    toast('已切换到「' + displayName(a) + '」', 'ok');
  } catch (e) {
    toast('切换失败：' + e.message, 'err');
  }
}

export async function deleteAccount(a) {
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

// Takes the account into batches (on) or out; false when the choice could not be stored.
export async function setParticipation(a, on) {
  let ok = true;
  try {
    await post('/api/account/options', { id: a.id, disabled: !on });
    a.disabled = !on;
  } catch (e) {
    toast('保存失败：' + e.message, 'err');
    ok = false;
  }
  refresh();
  return ok;
}

export async function verifyAccount(a) {
  try {
    const r = await post('/api/account/verify', { id: a.id });
    toast('正在检查「' + nickOrId(a) + '」的登录态…');
    await watchTask(r.taskId);
    refresh();
  } catch (e) {
    toast('检查失败：' + e.message, 'err');
  }
}

export async function openConsole(a) {
  try {
    await post('/api/account/signbrowser', { id: a.id });
    toast('正在打开公众号后台…');
  } catch (e) {
    toast('打开失败：' + e.message, 'err');
  }
}

export async function moveAccount(a, dir) {
  try {
    await post('/api/account/move', { id: a.id, dir });
  } catch (e) {
    toast('移动失败：' + e.message, 'err');
  }
  refresh();
}

export function quotaEditor(a) {
  fieldDialog('设置发布数量', esc('「' + nickOrId(a) + '」一轮最多发几条？填 0 表示不限。'), '发布数量',
    '<input type="number" min="0" max="9999" value="' + esc(a.publishLimit || 0) + '">', '保存', async (v, d) => {
      const n = wholeNumber(v);
      try {
        await post('/api/account/quota', { id: a.id, limit: n });
        d.close();
        toast(n > 0 ? '已设置：' + n + ' 条' : '已设为不限', 'ok');
        refresh();
      } catch (e) {
        toast('保存失败：' + e.message, 'err');
      }
    });
}

export function noteEditor(a) {
  fieldDialog('设置备注', esc('给「' + nickOrId(a) + '」加个备注，只在本机显示。'), '备注',
    '<input type="text" maxlength="40" placeholder="例如 主号 / 客户A" value="' + esc(a.note || '') + '">', '保存', async (v, d) => {
      const note = v.trim();
      try {
        await post('/api/account/options', { id: a.id, note });
        d.close();
        toast(note ? '备注已保存' : '备注已清空', 'ok');
        refresh();
      } catch (e) {
        toast('保存失败：' + e.message, 'err');
      }
    });
}

export function groupEditor(a) {
  fieldDialog('设置分组', esc('给「' + nickOrId(a) + '」设置一个分组，顶部可以按分组筛选。') + '<br><span class="faint">留空表示未分组。</span>', '分组名',
    '<input type="text" maxlength="20" placeholder="例如 A组 / 视频号专用" value="' + esc(a.group || '') + '">', '保存', async (v, d) => {
      const group = v.trim();
      try {
        await post('/api/account/options', { id: a.id, group });
        d.close();
        toast(group ? '已设为「' + group + '」' : '已设为未分组', 'ok');
        S.groupFilter = '';
        refresh();
      } catch (e) {
        toast('保存失败：' + e.message, 'err');
      }
    });
}

export async function resetPublished(a) {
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

export async function copySummary(a) {
  const text = ['公众号：' + (a.nickName || ''), '原始ID：' + (a.userName || ''), '分组：' + (a.group || '未分组'),
    '备注：' + (a.note || ''), '已发：' + a.published + '/' + (a.publishLimit > 0 ? a.publishLimit : '不限')].join('\n');
  if (await copyText(text)) toast('已复制到剪贴板', 'ok');
  else toast('复制失败，请手动选择', 'err');
}

export function detailsDialog(a) {
  const row = (k, vHTML) => '<div class="k">' + esc(k) + '</div><div class="v">' + vHTML + '</div>';
  const txt = (v) => esc(v ? v : '—');
  const faint = (v) => '<span class="faint">' + esc(v) + '</span>';
  const state = a.sessionAlive ? esc('浏览器会话在线') : (a.valid ? esc('登录态已保存') : '<span class="err-text">可能已失效</span>');
  openDialog({
    title: '账号详情',
    body: '<div class="detail-grid">' +
      row('昵称', txt(a.nickName)) +
      row('原始ID', txt(a.userName)) +
      row('分组', a.group ? esc(a.group) : faint('未分组')) +
      row('备注', a.note ? esc(a.note) : faint('无')) +
      row('状态', state) +
      row('参与发布', a.disabled ? '否' : '是') +
      row('已发 / 配额', esc(a.published + ' / ' + (a.publishLimit > 0 ? a.publishLimit : '不限'))) +
      row('素材目录', a.videoDir ? esc(a.videoDir) : faint('未设置')) +
      row('登录时间', esc(formatDate(a.loginAt, 'locale'))) +
      row('最后检查', esc(formatDate(a.lastCheck, 'locale'))) +
      row('来源', txt(a.source)) +
      row('token', a.tokenTail ? esc('…' + a.tokenTail) : '—') +
      row('浏览器目录', txt(a.profileDir)) +
      '</div>',
    buttons: [{ label: '关闭', act: 'close' }],
    width: 560,
  });
}
