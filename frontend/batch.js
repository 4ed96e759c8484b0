// Batch publishing: the dialog with the accounts and videos the program's plan names and its
// plan preview, the running batch with its stop button (also one this page did not start),
// and the banner of an unfinished batch with resume and discard.
import { $, esc, toast } from './dom.js';
import { api, post } from './api.js';
import { formatDate, wholeNumber } from './format.js';
import { S, currentAccount, refresh } from './state.js';
import { confirmDialog, openDialog } from './dialogs.js';
import { watchTask } from './log.js';
import { scan } from './video.js';

const BATCH_HINT = '自动扫描素材目录，按勾选的公众号分配发布';
let batchTaskId = '';
let pendingInfo = null;
// Batches this page shows already: started here, resumed here, or found running.
const knownBatches = new Set();

// ---------- pending queue ----------

async function readPending() {
  let p = null;
  try { p = await api('/api/batch/pending'); } catch (e) { p = null; }
  pendingInfo = p && p.exists ? p : null;
  $('pendingBanner').hidden = !pendingInfo;
  if (pendingInfo) $('pendingText').textContent = '上次有 ' + pendingInfo.remaining + ' 条没发完（' + pendingInfo.createdAt + ' 创建，共 ' + pendingInfo.total + ' 条）';
}

function batchRunning(hint) {
  $('btnStop').hidden = false;
  $('btnStop').textContent = '停止';
  $('btnBatch').disabled = true;
  $('batchHint').textContent = hint;
}

async function finishBatch(t) {
  batchTaskId = '';
  $('btnStop').hidden = true;
  $('btnBatch').disabled = false;
  $('batchHint').textContent = BATCH_HINT;
  if (t && t.status === 'success') toast(t.result || '批量发布完成', 'ok');
  else if (t) toast('批量发布失败：' + (t.error || '未知错误'), 'err');
  await readPending();
  if (currentAccount()) scan(true);
}

async function resumeBatch() {
  try {
    const r = await post('/api/batch/resume', {});
    batchTaskId = r.taskId;
    knownBatches.add(r.taskId);
    batchRunning('正在续发（' + r.count + ' 条）…');
    const t = await watchTask(r.taskId);
    await finishBatch(t);
  } catch (e) {
    toast('续发失败：' + e.message, 'err');
  }
}

async function discardBatch() {
  const ok = await confirmDialog('放弃未完成的任务？', '这些素材不会被标记为已发布，之后重新点「开始发布」还会再发一次。', '放弃');
  if (!ok) return;
  try {
    await post('/api/batch/discard', {});
    $('pendingBanner').hidden = true;
    pendingInfo = null;
    toast('已放弃', 'ok');
  } catch (e) {
    toast('操作失败：' + e.message, 'err');
  }
}

// ---------- daily run ----------

// The daily run's dialog: the time of day and a cap per account and day, with the batch
// options f (the batch dialog's fields when opened from it, else the stored ones). The group
// is the accounts pane's filter, as for a batch.
function openSchedule(f) {
  const st = (S.state && S.state.schedule) || {};
  const base = f || { original: st.original !== false, intervalMin: st.intervalMin || 0, retry: st.retry || 0 };
  const groupName = S.groupFilter === '__none__' ? '未分组的号' : (S.groupFilter ? '分组「' + S.groupFilter + '」' : '全部参与发布的号');
  openDialog({
    title: '每天定时发布',
    body: '<div><label class="check"><input type="checkbox" id="schedOn"' + (st.on || f ? ' checked' : '') + '>每天定时发布</label></div>' +
      '<label class="field"><span>每天几点</span><input type="text" id="schedTime" placeholder="09:30" value="' + esc(st.time || '') + '"></label>' +
      '<label class="field"><span>每个号每天最多（条） <span class="hint">0 = 不限；和配额分开算</span></span><input type="number" id="schedCap" min="0" max="1000" value="' + esc(st.dayCap || 0) + '"></label>' +
      '<div class="faint">按「' + esc(groupName) + '」、每条间隔 ' + esc(wholeNumber(base.intervalMin)) + ' 分钟、失败重试 ' + esc(wholeNumber(base.retry)) + ' 次、' + (base.original ? '声明原创' : '不声明原创') +
      ' 发布。到点时若已有批量任务在运行，会等它结束再开始；程序没开着错过的，下次打开时提醒，不自动补发。</div>',
    buttons: [{ label: '取消', act: 'no' }, { label: '保存', primary: true, id: 'schedSave', onClick: async (d) => {
      const none = S.groupFilter === '__none__';
      const body = {
        on: $('schedOn').checked,
        time: $('schedTime').value.trim(),
        dayCap: wholeNumber($('schedCap').value),
        group: none ? '' : (S.groupFilter || ''),
        onlyUngrouped: none,
        original: !!base.original,
        intervalMin: wholeNumber(base.intervalMin),
        retry: wholeNumber(base.retry),
      };
      try {
        const r = await post('/api/schedule', body);
        d.close();
        toast(r.on ? '已设置：每天 ' + r.time + ' 定时发布' : '已关闭每天定时发布', 'ok');
        refresh(true);
      } catch (e) {
        toast('保存失败：' + e.message, 'err');
      }
    } }],
    width: 460,
  });
}

// The line under the batch buttons: the daily run, its next and its last run.
function drawSchedule() {
  const st = S.state && S.state.schedule;
  let text = '未设置每天定时发布';
  if (st && st.on) {
    text = '每天 ' + st.time + ' 定时发布' + (st.dayCap > 0 ? '（每号每天最多 ' + st.dayCap + ' 条）' : '') +
      (st.waiting ? ' · 等前一个批量任务结束' : st.next ? ' · 下次 ' + st.next : '');
  }
  if (st && st.lastResult) text += ' · 上次 ' + (st.lastAt || st.lastDate) + '：' + st.lastResult;
  if ($('scheduleText').textContent !== text) $('scheduleText').textContent = text;
}

// ---------- batch dialog ----------

// The body of a batch start, and of its plan: the accounts pane's group filter and the
// dialog's fields (f: {original, startAt, intervalMin, retry} as typed).
function batchBody(f) {
  const none = S.groupFilter === '__none__';
  return {
    group: none ? '' : (S.groupFilter || ''),
    onlyUngrouped: none,
    original: f.original,
    startAt: String(f.startAt).trim(),
    intervalMin: wholeNumber(f.intervalMin),
    retry: wholeNumber(f.retry),
  };
}

function dialogFields() {
  return {
    original: $('batchOriginal').checked,
    startAt: $('batchStart').value,
    intervalMin: $('batchInterval').value,
    retry: $('batchRetry').value,
  };
}

// The plan of a batch: which video goes to which account and when, and the videos left out
// with the reason. The program computes it from the same body a start would send; a request
// it refuses (no account takes part, nothing to publish, a wrong time) fails with its words.
async function askPlan(body) {
  const p = await post('/api/video/batch/plan', body);
  if (!p || !Array.isArray(p.jobs)) throw new Error('预览接口没有返回计划');
  if (!Array.isArray(p.skipped)) p.skipped = [];
  return p;
}

// The names of the accounts the plan gives videos to, in the order of their first video.
function planAccounts(p) {
  const names = new Map();
  for (const j of p.jobs) if (!names.has(j.accountId)) names.set(j.accountId, j.nickName || j.accountId);
  return Array.from(names.values());
}

async function openBatch() {
  const a = currentAccount();
  if (!a) { toast('请先登录一个公众号', 'err'); return; }
  if (!(await scan(false))) return;
  const first = { original: $('optOriginal').checked, startAt: formatDate(new Date(), 'HH:mm'), intervalMin: 30, retry: 2 };
  let p;
  try {
    p = await askPlan(batchBody(first));
  } catch (e) {
    toast(e.message, 'err');
    return;
  }
  if (!p.jobs.length) {
    // Every video is left out (the accounts' quotas are used up): the reasons say why.
    const reasons = Array.from(new Set(p.skipped.map((s) => s.reason).filter((r) => r)));
    toast('没有可发布的视频' + (reasons.length ? '（' + reasons.join('、') + '）' : ''), 'err');
    return;
  }
  const count = p.jobs.length;
  openDialog({
    title: '开始批量发布',
    body: '<div>' + esc('待发布 ' + count + ' 条，将分配给：' + planAccounts(p).join('、')) + '</div>' +
      '<label class="field"><span>开始时间</span><input type="text" id="batchStart" placeholder="留空=立即开始" value="' + esc(first.startAt) + '"></label>' +
      '<label class="field"><span>每条间隔（分钟）</span><input type="number" id="batchInterval" min="0" max="1440" value="' + first.intervalMin + '"></label>' +
      '<label class="field"><span>失败重试次数</span><input type="number" id="batchRetry" min="0" max="5" value="' + first.retry + '"></label>' +
      '<label class="field"><span>这条队列</span><input type="text" id="batchQueue" readonly value="' + esc('最多 ' + count + ' 条') + '"></label>' +
      '<div class="faint">开始时间填「09:30」表示今天（已过则明天）九点半；间隔 0 = 一条接一条发。队列会存盘，中途关掉软件下次可以接着发。</div>' +
      '<div style="margin-top:8px"><label class="check"><input type="checkbox" id="batchOriginal"' + (first.original ? ' checked' : '') + '>声明原创</label></div>' +
      '<div class="plan"><div class="plan-head"><a class="link" href="#" id="planToggle">查看分配计划</a><span id="planNote" class="faint"></span></div><div id="planBox" hidden></div></div>',
    buttons: [{ label: '取消', act: 'no' },
      { label: '每天定时…', id: 'batchSchedule', onClick: (d) => { const f = dialogFields(); d.close(); openSchedule(f); } },
      { label: '开始发布', primary: true, id: 'batchGo', onClick: startBatch }],
    width: 520,
  });
  $('planToggle').onclick = (e) => {
    e.preventDefault();
    const box = $('planBox');
    if (box.hidden) { box.hidden = false; $('planToggle').textContent = '收起分配计划'; loadPlan(); }
    else { box.hidden = true; $('planToggle').textContent = '查看分配计划'; }
  };
  for (const id of ['batchStart', 'batchInterval', 'batchRetry', 'batchOriginal']) {
    $(id).addEventListener('change', () => { if (!$('planBox').hidden) loadPlan(); });
  }
}

const planTime = (s) => formatDate(s, 'MM-DD HH:mm');

// The plan preview of the dialog's fields as they are now.
let planSeq = 0;
async function loadPlan() {
  const seq = ++planSeq;
  const box = $('planBox');
  box.innerHTML = '<div class="faint">正在计算分配计划…</div>';
  let p;
  try {
    p = await askPlan(batchBody(dialogFields()));
  } catch (e) {
    if (seq === planSeq && box.isConnected) box.innerHTML = '<div class="err-text">' + esc('预览失败：' + e.message) + '</div>';
    return;
  }
  if (seq !== planSeq || !box.isConnected) return;
  const skipped = p.skipped;
  $('planNote').textContent = '将发 ' + p.jobs.length + ' 条' + (skipped.length ? '，跳过 ' + skipped.length + ' 条' : '') + (p.startAt ? '，' + planTime(p.startAt) + ' 开始' : '');
  let h = '<table class="grid" id="planJobs"><colgroup><col style="width:28px"><col><col style="width:30%"><col style="width:90px"></colgroup>' +
    '<thead><tr><th>#</th><th>视频</th><th>公众号</th><th>时间</th></tr></thead><tbody>' +
    (p.jobs.length ? p.jobs.map((j, i) => '<tr><td>' + (i + 1) + '</td><td title="' + esc(j.path) + '">' + esc(j.title) + '</td><td title="' + esc(j.accountId) + '">' + esc(j.nickName || j.accountId) + '</td><td>' + esc(planTime(j.at)) + '</td></tr>').join('')
      : '<tr><td colspan="4" class="faint">没有可发布的视频</td></tr>') + '</tbody></table>';
  if (skipped.length) {
    h += '<div class="faint">不发的视频：</div><table class="grid" id="planSkipped"><colgroup><col><col style="width:30%"><col style="width:36%"></colgroup>' +
      '<thead><tr><th>视频</th><th>公众号</th><th>原因</th></tr></thead><tbody>' +
      skipped.map((s) => '<tr><td title="' + esc(s.path) + '">' + esc(s.title) + '</td><td>' + esc(s.nickName || s.accountId || '—') + '</td><td title="' + esc(s.reason) + '">' + esc(s.reason) + '</td></tr>').join('') + '</tbody></table>';
  }
  box.innerHTML = h;
}

async function startBatch(d) {
  const body = batchBody(dialogFields());
  d.close();
  try {
    const r = await post('/api/video/batch', body);
    batchTaskId = r.taskId;
    knownBatches.add(r.taskId);
    batchRunning('正在批量发布（' + r.count + ' 条' + (body.intervalMin > 0 ? '，每 ' + body.intervalMin + ' 分钟一条' : '') + '）…');
    const t = await watchTask(r.taskId);
    await finishBatch(t);
  } catch (e) {
    $('btnStop').hidden = true;
    $('btnBatch').disabled = false;
    toast('启动失败：' + e.message, 'err');
  }
}

async function stopBatch() {
  if (!batchTaskId) return;
  try {
    const r = await post('/api/task/stop', { id: batchTaskId });
    if (r && r.gentle) {
      $('batchHint').textContent = '正在停止（当前这条发完就停）…';
      $('btnStop').textContent = '立即停止';
    } else {
      $('batchHint').textContent = '正在立即停止（已点发表的这条会记为待确认）…';
    }
  } catch (e) {
    toast('停止失败：' + e.message, 'err');
  }
}

// The redraw's part: a batch the page did not start (after a reload, or from another window)
// is shown running, with its stop button, and watched to its end.
export function syncBatch() {
  drawSchedule();
  const b = S.state && S.state.batch;
  const tid = (b && b.taskId) || '';
  if (!tid || tid === batchTaskId || knownBatches.has(tid)) return;
  knownBatches.add(tid);
  batchTaskId = tid;
  batchRunning(b.stopping ? '正在停止（当前这条发完就停）…' : '批量发布正在运行…');
  if (b.stopping) $('btnStop').textContent = '立即停止';
  watchTask(tid).then(finishBatch, () => finishBatch(null));
}

export function bindBatch() {
  $('btnResume').addEventListener('click', resumeBatch);
  $('btnDiscard').addEventListener('click', discardBatch);
  $('btnBatch').addEventListener('click', openBatch);
  $('btnStop').addEventListener('click', stopBatch);
  $('btnSchedule').addEventListener('click', (e) => { e.preventDefault(); openSchedule(null); });
  setTimeout(readPending, 1500);
}
