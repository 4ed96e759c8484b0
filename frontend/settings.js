// The settings dialog, and the words that describe how this build finds its browser (asked
// from the program once: they name this system's files, variables and folders).
import { $, esc, toast } from './dom.js';
import { api, post } from './api.js';
import { wholeNumber } from './format.js';
import { S, refresh } from './state.js';
import { openDialog } from './dialogs.js';

const ENDPOINT_FIELDS = [['接口根地址', 'base'], ['首页（校验登录态）', 'home'], ['视频素材列表', 'videoList'], ['公众号列表', 'accountList'], ['切换公众号', 'accountSwitch']];

// Said when the program cannot be asked: nothing that names one system's places.
const LOOKUP_FALLBACK = {
  order: '留空时程序会自动查找浏览器，找不到时再下载。',
  pathHint: '优先级最高，留空则自动查找',
  urlHint: '留空则按自动查找的顺序',
  pathExample: '',
  folderExample: '',
};
const FOLDER_NO_EXAMPLE = '素材所在目录的完整路径';

let lookupAnswer = null;
// The program's words for the browser lookup; the fallback when it cannot be asked (and it is
// asked again next time).
async function lookupWords() {
  if (lookupAnswer) return lookupAnswer;
  try {
    const r = await api('/api/browser/lookup');
    if (!r || typeof r.order !== 'string') throw new Error('no lookup words');
    lookupAnswer = Object.assign({}, LOOKUP_FALLBACK, r);
    return lookupAnswer;
  } catch (e) {
    return LOOKUP_FALLBACK;
  }
}

// The video folder's example, in this system's words.
export async function fillFolderExample() {
  const w = await lookupWords();
  $('videoDir').placeholder = w.folderExample ? '例如 ' + w.folderExample : FOLDER_NO_EXAMPLE;
}

async function openSettings() {
  let s, words;
  try {
    [s, words] = await Promise.all([api('/api/settings'), lookupWords()]);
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
    field('手动指定路径', words.pathHint, 'setBrowserPath', s.browserPath, ' placeholder="' + esc('留空自动查找' + (words.pathExample ? '，例如 ' + words.pathExample : '')) + '"') +
    field('下载地址覆盖', words.urlHint, 'setDownloadUrl', s.downloadUrl, ' placeholder="例如 https://dl.example.com/zaduvovevezu.7z"') +
    '<div class="note" id="browserLookup">' + esc(words.order) + '</div>' +
    '<div class="section-title">行为</div>' +
    field('登录页地址', '', 'setLoginUrl', s.loginUrl) +
    '<label class="field"><span>请求超时（秒）</span><input type="number" id="setTimeout" min="5" max="300" value="' + esc(s.timeoutSec ? s.timeoutSec : 30) + '"></label>' +
    '<div><label class="check"><input type="checkbox" id="setKeepBrowser"' + (s.keepBrowser ? ' checked' : '') + '>登录后保留浏览器（签名桥需要）</label></div>' +
    '<label class="field"><span>同时打开的浏览器上限 <span class="hint">超出时关掉最久没用的空闲浏览器，下次用时自动重开</span></span><input type="number" id="setMaxBrowsers" min="1" max="100" value="' + esc(s.maxBrowsers ? s.maxBrowsers : 3) + '"></label>' +
    '<div style="margin-top:6px"><label class="check"><input type="checkbox" id="setMockMode"' + (s.mockMode ? ' checked' : '') + '>模拟模式（不连真微信）</label></div>' +
    '<div class="section-title">提醒（需要人时告诉你）</div>' +
    field('手机提醒：群机器人地址', '企业微信 / 钉钉 / 飞书群机器人的 Webhook，留空不发', 'setRobotUrl', s.robotUrl, ' placeholder="https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=…" autocomplete="off"') +
    '<label class="field"><span>机器人类型</span><select id="setRobotKind">' +
      [['', '按地址自动识别'], ['wecom', '企业微信'], ['dingtalk', '钉钉'], ['feishu', '飞书']].map(([v, l]) =>
        '<option value="' + v + '"' + ((s.robotKind || '') === v ? ' selected' : '') + '>' + esc(l) + '</option>').join('') + '</select></label>' +
    (S.state && S.state.desktopNotify ? '<div class="note">桌面通知已开启（系统通知）。</div>'
      : '<div><button type="button" id="setPageNotify">开启网页通知</button> <span class="hint" id="pageNotifyState"></span></div>') +
    '<div class="section-title">协议接口（微信改版时在这里换，不用改代码）</div>' +
    ENDPOINT_FIELDS.map(([label, key]) => '<label class="field"><span>' + esc(label) + ' <code>' + esc(key) + '</code></span>' +
      '<input type="text" class="mono" data-ep="' + esc(key) + '" value="' + esc(ep[key] || '') + '"></label>').join('') +
    '<div class="note">占位符：<code>{token}</code>、<code>{ticket}</code>、<code>{fingerprint}</code>、<code>{pass_ticket}</code>，发请求前会自动替换。</div>';
  openDialog({
    title: '设置',
    body,
    buttons: [{ label: '取消', act: 'no' }, { label: '保存', primary: true, id: 'settingsSave', onClick: save }],
    width: 620,
  });
  const btn = $('setPageNotify');
  if (btn) {
    const showState = () => {
      $('pageNotifyState').textContent = !('Notification' in window) ? '这个浏览器不支持网页通知'
        : Notification.permission === 'granted' ? '已开启' : Notification.permission === 'denied' ? '已被浏览器拒绝，请在浏览器的网站设置里允许' : '';
    };
    showState();
    btn.addEventListener('click', async () => {
      if ('Notification' in window) await Notification.requestPermission();
      showState();
    });
  }
}

async function save(d) {
  const endpoints = {};
  for (const el of d.body.querySelectorAll('[data-ep]')) endpoints[el.dataset.ep] = el.value.trim();
  const t = wholeNumber($('setTimeout').value);
  const body = {
    browserPath: $('setBrowserPath').value.trim(),
    downloadUrl: $('setDownloadUrl').value.trim(),
    loginUrl: $('setLoginUrl').value.trim(),
    timeoutSec: t > 0 ? t : 30,
    keepBrowser: $('setKeepBrowser').checked,
    maxBrowsers: wholeNumber($('setMaxBrowsers').value) > 0 ? wholeNumber($('setMaxBrowsers').value) : 3,
    mockMode: $('setMockMode').checked,
    robotUrl: $('setRobotUrl').value.trim(),
    robotKind: $('setRobotKind').value,
    endpoints,
  };
  try {
    await post('/api/settings', body);
    d.close();
    toast('设置已保存', 'ok');
    refresh();
  } catch (e) {
    toast('保存失败：' + e.message, 'err');
  }
}

export function bindSettings() {
  $('btnSettings').addEventListener('click', openSettings);
}
