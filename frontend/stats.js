// The statistics board ("数据"): figures, the last seven days' bars, per-account and recent
// tables, and the CSV export of the recent publishes.
import { $, esc, toast } from './dom.js';
import { api } from './api.js';
import { openDialog } from './dialogs.js';

async function openStats() {
  const d = openDialog({
    title: '数据看板',
    body: '<div class="faint">正在统计…</div>',
    buttons: [{ label: '关闭', act: 'close' }],
    width: 720,
  });
  let st;
  try {
    st = await api('/api/stats');
  } catch (e) {
    if (d.isOpen()) d.body.innerHTML = '<div class="err-text">' + esc('统计失败：' + e.message) + '</div>';
    return;
  }
  if (!d.isOpen()) return;
  const days = st.days || [];
  const week = days.reduce((n, x) => n + (x.count || 0), 0);
  const max = Math.max(1, ...days.map((x) => x.count || 0));
  const fig = (num, unit, label, sub) => '<div class="stat-fig"><div><span class="num">' + esc(num) + '</span><span class="unit">' + esc(unit) + '</span></div>' +
    '<div class="lbl">' + esc(label) + '</div>' + (sub ? '<div class="sub">' + esc(sub) + '</div>' : '') + '</div>';
  const accRows = (st.accounts || []).map((a) => '<tr><td title="' + esc(a.nickName || '—') + '">' + esc(a.nickName || '—') + '</td><td>' + esc(a.count) + '</td><td>' + esc(a.today) + '</td></tr>').join('');
  const recRows = (st.recent || []).map((r) => '<tr><td title="' + esc(r.title || '—') + '">' + esc(r.title || '—') + '</td><td title="' + esc(r.nickName || '—') + '">' + esc(r.nickName || '—') + '</td><td>' + esc(r.at) + '</td></tr>').join('');
  const none = (cols) => '<tr><td colspan="' + cols + '" class="faint">还没有发布记录</td></tr>';
  d.body.innerHTML =
    '<div class="stat-figs">' +
    fig(st.total || 0, '条', '累计发布') + fig(st.today || 0, '条', '今日发布') +
    fig((st.enabled || 0) + ' / ' + (st.accCount || 0), '', '参与账号', '勾选 / 全部') + fig(week, '条', '近 7 天') + '</div>' +
    '<h4 style="margin:0">近 7 天发布量</h4>' +
    '<div class="bars">' + days.map((x) => '<div class="bar-col" title="' + esc(x.date + '：' + (x.count || 0) + ' 条') + '">' +
      '<div class="bar-count">' + (x.count ? esc(x.count) : '') + '</div>' +
      '<div class="bar" style="height:' + Math.round((x.count || 0) / max * 96) + 'px"></div>' +
      '<div class="bar-date">' + esc(x.date) + '</div></div>').join('') + '</div>' +
    '<div class="stat-tables"><div><h4>按账号</h4><table class="grid" id="statAccounts"><colgroup><col><col style="width:52px"><col style="width:52px"></colgroup><thead><tr><th>公众号</th><th>累计</th><th>今日</th></tr></thead><tbody>' + (accRows || none(3)) + '</tbody></table></div>' +
    '<div><h4>最近发布</h4><table class="grid" id="statRecent"><colgroup><col><col style="width:30%"><col style="width:112px"></colgroup><thead><tr><th>标题</th><th>账号</th><th>时间</th></tr></thead><tbody>' + (recRows || none(3)) + '</tbody></table></div></div>' +
    '<div class="stat-foot"><a class="link" href="#" id="exportCsv">导出 CSV</a><span class="faint">统计口径：本机发布台账（每次成功发表记一条）</span></div>';
  $('exportCsv').onclick = (e) => { e.preventDefault(); exportCsv(st); };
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

export function bindStats() {
  $('btnStats').addEventListener('click', openStats);
  // The desktop window saves a page-made file (the CSV) itself and says where it went.
  window.addEventListener('lanwo-download', (e) =>
    toast(e.detail.error ? '保存失败：' + e.detail.error : '已保存到 ' + e.detail.path, e.detail.error ? 'err' : 'ok'));
}
