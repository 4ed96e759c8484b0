// The bulk bar under the accounts list: group, quota, count reset, login check and deletion
// for every checked account at once; and the login check of many accounts.
import { $, esc, toast } from './dom.js';
import { post } from './api.js';
import { wholeNumber } from './format.js';
import { S, refresh } from './state.js';
import { confirmDialog, fieldDialog } from './dialogs.js';
import { watchTask } from './log.js';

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

// Checks the login of the accounts ids (none: every account) in one task.
export async function checkMany(ids) {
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
  if (n === 0) { toast('先勾选要操作的账号', 'err'); return; }
  if (kind === 'verify') return checkMany(checkedIds());
  if (kind === 'group') {
    fieldDialog('批量设置分组', esc('把勾选的 ' + n + ' 个号都设成同一个分组。留空表示未分组。'), '分组名',
      '<input type="text" maxlength="20" placeholder="例如 A组 / 视频号专用">', '应用', async (v, d) => {
        d.close();
        S.groupFilter = '';
        await bulkCall('group', v.trim(), 0);
      });
  } else if (kind === 'quota') {
    fieldDialog('批量设置发布数量', esc('把勾选的 ' + n + ' 个号都设成同一个上限。0 表示不限。'), '发布数量',
      '<input type="number" min="0" max="9999" value="0">', '应用', async (v, d) => {
        d.close();
        await bulkCall('quota', '', wholeNumber(v));
      });
  } else if (kind === 'reset') {
    if (await confirmDialog('批量清零已发数？', '勾选的 ' + n + ' 个号的已发条数都会归零，配额不变。', '清零')) await bulkCall('reset');
  } else if (kind === 'delete') {
    if (await confirmDialog('批量删除账号？', '会删掉勾选的 ' + n + ' 个号（含它们的浏览器数据目录），不可恢复。素材文件不受影响。', '删除')) await bulkCall('delete');
  }
}

export function bindBulk() {
  $('bulkBar').addEventListener('click', (e) => {
    const l = e.target.closest('[data-bulk]');
    if (!l) return;
    e.preventDefault();
    bulkAction(l.dataset.bulk);
  });
}
