// The top bar: the version, the mock-mode tag and the browser chip with its "准备" link.
import { $, setText, toast } from './dom.js';
import { post } from './api.js';
import { S, refresh } from './state.js';

export function drawTopBar() {
  const st = S.state;
  setText($('version'), 'v' + st.version);
  $('mockTag').hidden = !st.mock;
  drawBrowserChip();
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
  // How many browsers are open under the budget, when any is.
  const n = (S.state && S.state.browsers) || {};
  if (b.status === 'ready' && n.open > 0) text += ' · 已开 ' + n.open + '/' + n.limit;
  setText($('browserText'), text);
  const title = (b.exe || b.message || '岚沃浏览器状态') + (n.limit ? '\n同时打开的浏览器：' + (n.open || 0) + ' 个（上限 ' + n.limit + '，使用中 ' + (n.inUse || 0) + '）' : '');
  if ($('browserChip').title !== title) $('browserChip').title = title;
}

export function bindTopBar() {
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
}
