// The flow check ("巡检"): each account's last check (passed, or the step that failed with its
// screenshot), a check of the chosen accounts on demand, and the daily check's time.
import { $, esc, toast } from './dom.js';
import { post } from './api.js';
import { S, refresh } from './state.js';
import { openDialog } from './dialogs.js';
import { watchTask } from './log.js';
import { displayName } from './account_text.js';

function row(a, rec, chosen) {
  let res = '<span class="faint">还没巡检过</span>';
  if (rec) {
    res = rec.ok
      ? '<span class="ok-text">✓ 通过</span> <span class="faint">' + esc(rec.at) + '</span>'
      : '<span class="err-text">✗ 卡在「' + esc(rec.stepText) + '」</span> <span class="faint">' + esc(rec.at) + '</span>' +
        '<div class="check-err">' + esc(rec.error) + '</div>';
    if (rec.shot) res += '<a class="check-shot-link" href="/files/' + rec.shot.split('/').map(encodeURIComponent).join('/') + '" target="_blank" rel="noopener">' +
      '<img class="check-shot" alt="截图" loading="lazy" src="/files/' + rec.shot.split('/').map(encodeURIComponent).join('/') + '"></a>';
  }
  return '<tr data-check="' + esc(a.id) + '"><td><label class="check"><input type="checkbox" data-pick="' + esc(a.id) + '"' + (chosen ? ' checked' : '') + '>' +
    esc(displayName(a)) + '</label></td><td>' + res + '</td></tr>';
}

export async function openChecks() {
  // The last checks as they are now (one may have ended since the last poll).
  await refresh(true);
  const st = S.state || {};
  const accounts = st.accounts || [];
  const checks = st.checks || {};
  const sched = st.schedule || {};
  const daily = new Set(sched.checkIds || []);
  const chosen = (a) => (sched.checkIds && sched.checkIds.length ? daily.has(a.id) : !a.disabled && a.valid);
  // Controls the flows found only by their text or place since the program started: the
  // console's pages may have changed.
  const finds = Object.entries(st.fallbackFinds || {});
  const changed = finds.length ? '<div class="note" id="fallbackFinds">后台页面可能改版：这些控件原来的写法找不到了，是按文字或位置找到的——' +
    finds.map(([name, n]) => esc(name) + ' ' + n + ' 次').join('，') + '。发布仍照常进行；如果接着出错，请把日志发给我们。</div>' : '';
  openDialog({
    title: '巡检',
    body: '<div class="faint">用程序自带的小样片把发布流程走一遍（上传、标题、封面、原创，到保存前为止），不保存也不发表；每步截图存在数据目录的 checks 里。</div>' + changed +
      (accounts.length ? '<table class="grid" id="checkTable"><colgroup><col style="width:34%"><col></colgroup><thead><tr><th>公众号</th><th>上次巡检</th></tr></thead><tbody>' +
        accounts.map((a) => row(a, checks[a.id], chosen(a))).join('') + '</tbody></table>' : '<div class="faint">还没有公众号</div>') +
      '<div class="section-title">每天定时巡检</div>' +
      '<div><label class="check"><input type="checkbox" id="checkDailyOn"' + (sched.checkOn ? ' checked' : '') + '>每天定时巡检勾选的号</label></div>' +
      '<label class="field"><span>每天几点</span><input type="text" id="checkDailyTime" placeholder="07:30" value="' + esc(sched.checkTime || '') + '"></label>',
    buttons: [
      { label: '关闭', act: 'no' },
      { label: '保存定时', id: 'checkSaveDaily', onClick: saveDaily },
      { label: '巡检勾选的号', primary: true, id: 'checkGo', onClick: runChecks },
    ],
    width: 640,
  });
}

function picked(d) {
  return Array.from(d.body.querySelectorAll('[data-pick]')).filter((el) => el.checked).map((el) => el.dataset.pick);
}

async function saveDaily(d) {
  try {
    const r = await post('/api/check/daily', { on: $('checkDailyOn').checked, time: $('checkDailyTime').value.trim(), accountIds: picked(d) });
    toast(r.checkOn ? '已设置：每天 ' + r.checkTime + ' 巡检' : '已关闭每天定时巡检', 'ok');
    d.close();
    refresh(true);
  } catch (e) {
    toast('保存失败：' + e.message, 'err');
  }
}

async function runChecks(d) {
  const ids = picked(d);
  try {
    const r = await post('/api/check', { accountIds: ids });
    d.close();
    toast('开始巡检 ' + ids.length + ' 个号', 'ok');
    const t = await watchTask(r.taskId);
    if (t && t.status === 'success') toast(t.result, /没通过 0 个/.test(t.result) ? 'ok' : 'err');
    refresh(true);
  } catch (e) {
    toast('巡检没开始：' + e.message, 'err');
  }
}

export function bindChecks() {
  $('btnChecks').addEventListener('click', openChecks);
}
