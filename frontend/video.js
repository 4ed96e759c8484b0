// The video pane: the active account's folder and its videos, single publishing, the
// publishing options, the quota table and the ledger resets.
import { $, drawEmpty, drawKeyed, esc, setText, toast } from './dom.js';
import { api, post } from './api.js';
import { wholeNumber } from './format.js';
import { S, currentAccount, refresh } from './state.js';
import { confirmDialog } from './dialogs.js';
import { watchTask } from './log.js';
import { displayName, isFull, nickOrId } from './account_text.js';

export const VS = {
  items: [],
  dir: '',
  state: {},
  busy: false,
};

// ---------- folder, scan and list ----------

function syncFolder() {
  const a = currentAccount();
  const want = a ? (a.videoDir || '') : '';
  const field = $('videoDir');
  if (document.activeElement !== field) field.value = want;
  if (want !== VS.dir) {
    VS.dir = want;
    VS.items = [];
    VS.state = {};
    drawVideos();
  }
}

async function storeFolder() {
  const a = currentAccount();
  if (!a) { toast('请先登录一个公众号', 'err'); return false; }
  const dir = $('videoDir').value.trim();
  if (!dir) { toast('请填写素材目录', 'err'); return false; }
  try {
    const r = await post('/api/account/videodir', { id: a.id, dir });
    a.videoDir = r.dir;
    VS.dir = r.dir;
    $('videoDir').value = r.dir;
    return true;
  } catch (e) {
    toast('保存素材目录失败：' + e.message, 'err');
    return false;
  }
}

// Lists the active account's folder; not quiet, the typed folder is stored first and the
// count is told. Answers whether the folder could be read.
export async function scan(quiet) {
  const a = currentAccount();
  if (!a) { toast('请先登录一个公众号', 'err'); return false; }
  if (!quiet && !(await storeFolder())) return false;
  let ok = false;
  const btn = $('btnScan');
  btn.disabled = true;
  btn.textContent = '扫描中…';
  try {
    const r = await api('/api/videos?id=' + encodeURIComponent(a.id));
    if (r.error) {
      VS.items = [];
      toast('扫描失败：' + r.error, 'err');
    } else {
      VS.items = r.items || [];
      VS.dir = r.dir || VS.dir;
      VS.state = {};
      ok = true;
      if (!quiet) toast('扫描到 ' + VS.items.length + ' 条视频', 'ok');
    }
  } catch (e) {
    toast('扫描失败：' + e.message, 'err');
  }
  btn.disabled = false;
  btn.textContent = '扫描';
  drawVideos();
  return ok;
}

function fmtSize(n) {
  const gib = 1024 * 1024 * 1024;
  if (n >= gib) return (n / gib).toFixed(2) + ' GB';
  return (n / (1024 * 1024)).toFixed(1) + ' MB';
}

function videoRowHTML(v, i) {
  const st = VS.state[v.path] || 'idle';
  const thumb = v.coverPath
    ? '<span class="thumb" title="' + esc(v.coverPath) + '"><img loading="lazy" alt="" src="/api/localimage?path=' + esc(encodeURIComponent(v.coverPath)) + '"></span>'
    : '<span class="thumb" title="无同名封面，使用网页自动封面">自动</span>';
  let sub = esc(fmtSize(v.sizeBytes || 0)) + ' · ' +
    (v.coverPath ? '<span class="ok-text">封面：同名图</span>' : '<span class="warn-text">封面：自动生成</span>') + ' · ' + esc(v.modTime);
  if (v.metaPath) sub += ' · <span class="ok-text">已读文案</span>';
  if (v.originalSet) sub += v.original ? ' · <span class="ok-text">原创</span>' : ' · 非原创';
  const stateHTML = { idle: '', running: '<span class="warn-text">发布中…</span>', ok: '<span class="ok-text">已发表</span>', bad: '<span class="err-text">失败</span>' }[st];
  return '<div class="video-row' + (v.published ? ' published' : '') + '" data-i="' + i + '">' +
    '<span class="video-no">' + (i + 1) + '</span>' + thumb +
    '<div class="video-main"><div class="video-title"><span title="' + esc(v.fileName) + '">' + esc(v.title) + '</span>' +
    (v.published ? ' <span class="tag" title="' + esc((v.publishedTo || '') + ' ' + (v.publishedAt || '')) + '">已发布</span>' : '') + '</div>' +
    '<div class="video-sub">' + sub + '</div></div>' +
    '<span class="video-state">' + stateHTML + '</span>' +
    (v.unconfirmed
      // Sent once with no confirmation: nothing sends it again without the user's word.
      ? '<span class="tag tag-warn" title="' + esc('已点发表（' + (v.unconfirmedTo || '') + ' ' + (v.unconfirmedAt || '') + '），没能确认是否发出') + '">待确认</span>' +
        '<button type="button" class="small" data-act="confirm"' + (st === 'running' ? ' disabled' : '') + '>后台已发出</button>' +
        '<button type="button" class="small" data-act="again"' + (st === 'running' ? ' disabled' : '') + '>重新发表</button></div>'
      : '<button type="button" class="small" data-act="publish"' + (st === 'running' ? ' disabled' : '') + '>发布</button></div>');
}

const videoDrawn = new Map(); // row number -> {el, html} of the row on screen
export function drawVideos() {
  setText($('videoCount'), VS.items.length ? '共 ' + VS.items.length + ' 条' : '还没有扫描');
  const box = $('videoList');
  if (!VS.items.length) {
    drawEmpty(box, videoDrawn, '<div class="video-empty">填写素材目录后点「扫描」，这里会列出待发布的视频。<br>标题取视频文件名，封面自动找同名 jpg/png；找不到就用网页自动封面。</div>');
    return;
  }
  // A row's markup is made again only when its video or its publishing state changed.
  drawKeyed(box, videoDrawn, VS.items.map((v, i) => {
    const r = videoDrawn.get(i), st = VS.state[v.path] || 'idle';
    if (r && r.video === v && r.st === st) return { key: i, html: r.html };
    return { key: i, html: videoRowHTML(v, i) };
  }));
  VS.items.forEach((v, i) => {
    const r = videoDrawn.get(i);
    r.video = v;
    r.st = VS.state[v.path] || 'idle';
  });
}

// ---------- single publish ----------

async function publishVideo(v, again) {
  const a = currentAccount();
  if (!a) { toast('请先登录一个公众号', 'err'); return; }
  if (VS.busy) { toast('已有任务在跑，稍等', 'err'); return; }
  const direct = again ? true : $('optDirect').checked;
  const original = $('optOriginal').checked;
  const ok = again
    ? await confirmDialog('确认重新发表？', '《' + v.title + '》上次已点发表，但没能确认是否发出。请先到公众号后台的发表记录里确认它没有发出，否则会重复发表给粉丝。确认没有发出后再继续。', '重新发表')
    : direct
    ? await confirmDialog('确认发布这条视频？', '《' + v.title + '》会先上传到素材库，再打开发表页点「发表」，真正发布到「' + (a.nickName || a.userName) + '」。发表后不可撤回。', '确认发布')
    : await confirmDialog('确认只上传素材？', '《' + v.title + '》只上传进素材库，不会发表。之后可以到公众号后台手动发表。', '只上传');
  if (!ok) return;
  if (VS.busy) { toast('已有任务在跑，稍等', 'err'); return; }
  VS.busy = true;
  VS.state[v.path] = 'running';
  drawVideos();
  try {
    const body = { accountId: a.id, path: v.path, directPublish: direct, original };
    if (again) body.again = true;
    const r = await post('/api/video/publish', body);
    const t = await watchTask(r.taskId);
    if (t && t.status === 'success') {
      VS.state[v.path] = 'ok';
      toast(direct ? '已发布：' + v.title : '已上传素材：' + v.title, 'ok');
    } else {
      VS.state[v.path] = 'bad';
      toast('发布失败：' + ((t && t.error) || '未知错误'), 'err');
    }
  } catch (e) {
    VS.state[v.path] = 'bad';
    toast('提交失败：' + e.message, 'err');
  }
  VS.busy = false;
  drawVideos();
  // A send left unconfirmed, or one settled by "重新发表": the list shows the new marks.
  if (again || VS.state[v.path] === 'bad') scan(true);
}

// "后台已发出": the user saw the unconfirmed send on the platform; it goes into the ledger.
async function confirmSent(v) {
  const a = currentAccount();
  if (!a) { toast('请先登录一个公众号', 'err'); return; }
  const ok = await confirmDialog('确认已经发出？', '《' + v.title + '》会记入发布台账，算作已发布，以后不会再发。请确认在公众号后台的发表记录里看到了它。', '已发出');
  if (!ok) return;
  try {
    await post('/api/video/confirm', { accountId: v.unconfirmedBy || a.id, path: v.path });
    toast('已记入发布台账：' + v.title, 'ok');
  } catch (e) {
    toast('操作失败：' + e.message, 'err');
  }
  await scan(true);
}

// ---------- options, auto switch and quota table ----------

function drawHints() {
  const sep = '\u3000|\u3000';
  const parts = [
    $('optOriginal').checked ? '<b>原创</b>：按原创声明提交，保存时不会弹确认框' : '<b>原创</b>：未勾选，保存后会弹「提交视频」，程序自动点「继续提交」',
    $('optDirect').checked ? '<b>发布</b>：上传后自动打开发表页并点「发表」' : '<b>发布</b>：只存进素材库，不发表',
  ];
  if ($('optAutoSwitch').checked) parts.push('<b>换号</b>：当前号发满配额后自动换下一个号');
  $('optHints').innerHTML = parts.join(sep);
}

function syncAutoSwitch() {
  const s = S.state && S.state.settings;
  const box = $('optAutoSwitch');
  const on = !!(s && s.autoSwitch);
  if (box.checked !== on) { box.checked = on; drawHints(); }
}

const quotaDrawn = new Map(); // account id -> {el, html} of its row on screen
function quotaRowHTML(a) {
  const full = isFull(a);
  const left = a.publishLimit > 0 ? '剩 ' + Math.max(0, a.publishLimit - a.published) : '不限';
  return '<div class="quota-row' + (full ? ' full' : '') + '" data-id="' + esc(a.id) + '">' +
    '<span class="quota-name" title="' + esc(nickOrId(a)) + '">' + esc(displayName(a)) + '</span>' +
    '<span class="quota-pub">已发 ' + esc(a.published) + '</span>' +
    '<input type="number" min="0" max="9999" value="' + esc(a.publishLimit || 0) + '" title="0 = 不限">' +
    '<span class="quota-left">' + esc(left) + '</span></div>';
}

function drawQuota() {
  const accs = (S.state && S.state.accounts) || [];
  const box = $('quotaTable');
  if (box.contains(document.activeElement)) return; // keep what the user is typing
  if (!accs.length) { drawEmpty(box, quotaDrawn, '<div class="quota-empty">还没有公众号</div>'); return; }
  drawKeyed(box, quotaDrawn, accs.map((a) => ({ key: a.id, html: quotaRowHTML(a) })));
}

async function quotaChanged(input) {
  const row = input.closest('.quota-row');
  if (!row) return;
  try {
    await post('/api/account/quota', { id: row.dataset.id, limit: wholeNumber(input.value) });
  } catch (e) {
    toast('保存失败：' + e.message, 'err');
  }
  // The row is drawn again from the stored limit, also when the save failed.
  const r = quotaDrawn.get(row.dataset.id);
  if (r) r.html = '';
  await refresh();
  drawQuota();
}

// ---------- ledger resets ----------

async function resetLedger() {
  const ok = await confirmDialog('清空发布记录？', '清空后，已经发过的素材会被重新视为待发布，下次批量发布会再发一遍。一般只在素材换过内容时才用。', '清空');
  if (!ok) return;
  try {
    await post('/api/video/ledger/reset', {});
    if (currentAccount()) await scan(true);
    toast('已清空发布记录', 'ok');
  } catch (e) {
    toast('清空失败：' + e.message, 'err');
  }
}

// "全部清零": the ledger and every account's count, cleared by the program in one save.
async function resetAll() {
  const ok = await confirmDialog('全部清零？', '所有公众号的已发条数都会归零，发布台账也会清空（已发过的素材会重新变成待发布）。', '全部清零');
  if (!ok) return;
  try {
    await post('/api/video/ledger/reset', { counts: true });
    await refresh();
    if (currentAccount()) await scan(true);
    toast('已全部清零', 'ok');
  } catch (e) {
    toast('清零失败：' + e.message, 'err');
  }
}

// ---------- redraw and binding ----------

// The pane's part of a redraw: the active account's folder, the stored auto-switch choice
// and the quota table.
export function drawVideoPane() {
  syncFolder();
  syncAutoSwitch();
  drawQuota();
}

// What the pane's redraw drew: the quota table. (The video list is drawn by scans.)
export function forgetVideoPane() {
  quotaDrawn.clear();
  $('quotaTable').textContent = '';
}

// The video list forgets its rows: the next drawVideos draws it anew.
export function forgetVideoRows() {
  videoDrawn.clear();
  $('videoList').textContent = '';
}

export function bindVideo() {
  $('btnScan').addEventListener('click', () => scan(false));
  $('videoDir').addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); scan(false); } });
  $('videoList').addEventListener('click', (e) => {
    const b = e.target.closest('[data-act]');
    if (!b) return;
    const row = b.closest('.video-row');
    const v = row && VS.items[Number(row.dataset.i)];
    if (!v) return;
    if (b.dataset.act === 'publish') publishVideo(v, false);
    else if (b.dataset.act === 'again') publishVideo(v, true);
    else if (b.dataset.act === 'confirm') confirmSent(v);
  });
  $('optOriginal').addEventListener('change', drawHints);
  $('optDirect').addEventListener('change', drawHints);
  $('optAutoSwitch').addEventListener('change', async (e) => {
    drawHints();
    try {
      await post('/api/settings/autoswitch', { on: e.target.checked });
    } catch (err) {
      toast('保存失败：' + err.message, 'err');
    }
    refresh();
  });
  $('quotaTable').addEventListener('change', (e) => { if (e.target.tagName === 'INPUT') quotaChanged(e.target); });
  $('quotaTable').addEventListener('keydown', (e) => { if (e.key === 'Enter' && e.target.tagName === 'INPUT') e.target.blur(); });
  $('btnLedgerReset').addEventListener('click', (e) => { e.preventDefault(); resetLedger(); });
  $('btnResetAll').addEventListener('click', (e) => { e.preventDefault(); resetAll(); });
  drawHints();
  drawVideos();
}
