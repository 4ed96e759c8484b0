// Redrawing after a state read: rows whose data is unchanged stay the very same elements, a
// changed row alone is replaced, rows follow the new order and leave when gone; the log gets
// only its new lines, loses its dropped ones, and a long log shows its newest lines first and
// then all of them, while the reader's scroll position is kept.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { account, startSeeded, until } from './harness.mjs';

let ui, page;

before(async () => {
  ui = await startSeeded({
    activeId: 'r00000000001',
    accounts: ['一', '二', '三', '四'].map((n, i) => account({ id: 'r0000000000' + (i + 1), nickName: '岚沃' + n + '号', userName: 'gh_' + i, publishLimit: 5, published: i })),
  });
  page = ui.page;
  await page.locator('#accList .acc-row').nth(3).waitFor();
  // The page's own polls find nothing new: each state here is set by the test.
  await page.route('**/api/state', (route) => (route.request().headers()['if-none-match'] ? route.fulfill({ status: 304 }) : route.continue()));
});

after(async () => {
  if (ui) await ui.close();
});

// Marks the rows of a list, applies a change to a copy of the state, redraws, and answers for
// each row on screen [text of sel, the mark it had or null for a new element].
function redrawWith(list, sel, change) {
  return page.evaluate(async ({ list, sel, change }) => {
    const { S, redraw } = await import('/state.js');
    document.querySelectorAll(list + ' > *').forEach((e, i) => { e.__mark = 'm' + i; });
    const next = JSON.parse(JSON.stringify(S.state));
    new Function('st', change)(next);
    S.state = next;
    redraw();
    return Array.from(document.querySelectorAll(list + ' > *'), (e) => [e.querySelector(sel) ? e.querySelector(sel).textContent : e.textContent, e.__mark || null]);
  }, { list, sel, change });
}

test('account and quota rows: unchanged rows kept, a changed row replaced, order and removal followed', async () => {
  const cases = [
    ['#accList', '.acc-name', 'st.accounts[1].nickName = "改名 <img src=x onerror=window.__xss=1>";',
      [['岚沃一号', 'm0'], ['改名 <img src=x onerror=window.__xss=1>', null], ['岚沃三号', 'm2'], ['岚沃四号', 'm3']]],
    ['#accList', '.acc-name', 'st.accounts.reverse();',
      [['岚沃四号', 'm3'], ['岚沃三号', 'm2'], ['改名 <img src=x onerror=window.__xss=1>', 'm1'], ['岚沃一号', 'm0']]],
    ['#accList', '.acc-name', 'st.accounts.splice(1, 1);',
      [['岚沃四号', 'm0'], ['改名 <img src=x onerror=window.__xss=1>', 'm2'], ['岚沃一号', 'm3']]],
    ['#accList', '.acc-name', 'st.accounts.push({ ...st.accounts[0], id: "r00000000009", nickName: "新号" });',
      [['岚沃四号', 'm0'], ['改名 <img src=x onerror=window.__xss=1>', 'm1'], ['岚沃一号', 'm2'], ['新号', null]]],
    ['#accList', '.acc-name', 'st.activeId = "r00000000004";',
      [['岚沃四号', null], ['改名 <img src=x onerror=window.__xss=1>', 'm1'], ['岚沃一号', null], ['新号', 'm3']]],
    ['#quotaTable', '.quota-pub', 'st.accounts[2].published = 5;',
      [['已发 3', 'm0'], ['已发 1', 'm1'], ['已发 5', null], ['已发 3', 'm3']]],
    ['#quotaTable', '.quota-pub', '',
      [['已发 3', 'm0'], ['已发 1', 'm1'], ['已发 5', 'm2'], ['已发 3', 'm3']]],
    ['#accList', '.acc-name', 'st.accounts = [];', [['还没有公众号，点右上角「＋ 扫码」', null]]],
  ];
  for (const [list, sel, change, want] of cases) {
    assert.deepEqual(await redrawWith(list, sel, change), want, list + ' after: ' + change);
  }
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.equal(await page.locator('#accList .acc-row.active').count(), 0);
});

test('the log: new lines appended, dropped lines removed, other lines kept as they are', async () => {
  const steps = [
    // [first line number, count, lines expected kept from the screen before]
    [0, 5, 0],
    [0, 8, 5],
    [3, 6, 5],
    [6, 4, 3],
    [6, 4, 4],
    [100, 2, 0],
  ];
  await page.evaluate(async () => (await import('/log.js')).setLogTab('app'));
  for (const [from, n, kept] of steps) {
    const got = await page.evaluate(async ({ from, n }) => {
      const { S, redraw } = await import('/state.js');
      document.querySelectorAll('#logLines .log-line').forEach((e) => { e.__mark = e.textContent; });
      const next = JSON.parse(JSON.stringify(S.state));
      next.logs = Array.from({ length: n }, (_, i) => ({ at: '10:00:' + String(from + i).padStart(2, '0'), text: '行 ' + (from + i) + ' <b>x</b>', err: (from + i) % 4 === 1 }));
      S.state = next;
      redraw();
      return Array.from(document.querySelectorAll('#logLines .log-line'), (e) => [e.textContent, e.__mark || null, e.classList.contains('err')]);
    }, { from, n });
    const want = Array.from({ length: n }, (_, i) => {
      const t = '10:00:' + String(from + i).padStart(2, '0') + '行 ' + (from + i) + ' <b>x</b>';
      return [t, i < kept ? t : null, (from + i) % 4 === 1];
    });
    assert.deepEqual(got, want, 'lines ' + from + '..' + (from + n - 1));
  }
});

test('a long task log: the newest lines at once, then every line in order; the reader\'s place is kept', async () => {
  const N = 2000;
  const first = await page.evaluate(async (N) => {
    const { S } = await import('/state.js');
    const { drawLogs, setLogTab } = await import('/log.js');
    setLogTab('task');
    S.taskLogs = Array.from({ length: N }, (_, i) => ({ at: 't', text: 'L' + i, err: false }));
    drawLogs();
    const shown = document.querySelectorAll('#logLines .log-line');
    return [shown.length, shown[shown.length - 1].textContent];
  }, N);
  assert.ok(first[0] >= 1 && first[0] <= N, String(first[0]));
  assert.equal(first[1], 'tL' + (N - 1));
  await until(async () => (await page.locator('#logLines .log-line').count()) === N, 'every line on screen');
  const texts = await page.locator('#logLines .log-line').allTextContents();
  assert.deepEqual(texts, Array.from({ length: N }, (_, i) => 'tL' + i));
  // read at the end: the log follows its new lines
  const atEnd = () => page.evaluate(() => { const b = document.getElementById('logLines'); return b.scrollHeight - b.scrollTop - b.clientHeight <= 2; });
  await until(atEnd, 'log at its end');
  await page.evaluate(async () => {
    const { S } = await import('/state.js');
    S.taskLogs = S.taskLogs.concat([{ at: 't', text: 'more', err: false }]);
    (await import('/log.js')).drawLogs();
  });
  await until(atEnd, 'log at its end after a new line');
  // scrolled up to read: the same line stays in view when lines come and when a long log fills in
  const topLine = () => page.evaluate(() => {
    const b = document.getElementById('logLines');
    const top = b.getBoundingClientRect().top;
    return Array.from(b.children).find((e) => e.getBoundingClientRect().bottom > top + 1).textContent;
  });
  await page.evaluate(() => { const b = document.getElementById('logLines'); b.scrollTop = b.scrollHeight / 2; });
  const reading = await topLine();
  await page.evaluate(async () => {
    const { S } = await import('/state.js');
    S.taskLogs = S.taskLogs.concat([{ at: 't', text: 'more 2', err: false }]);
    (await import('/log.js')).drawLogs();
  });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await topLine(), reading);
  await page.evaluate(async () => (await import('/log.js')).setLogTab('app'));
});

test('video rows: a publishing state change replaces that row alone; a new scan result redraws what changed', async () => {
  const got = await page.evaluate(async () => {
    const { VS, drawVideos } = await import('/video.js');
    const item = (n) => ({ path: '/v/' + n + '.mp4', fileName: n + '.mp4', title: '视频 ' + n, sizeBytes: 1048576, modTime: '2026-12-01 10:00', coverPath: '' });
    const shown = () => Array.from(document.querySelectorAll('#videoList > *'), (e) => [e.querySelector('.video-state') ? e.querySelector('.video-state').textContent : e.textContent, e.__mark || null]);
    const mark = () => document.querySelectorAll('#videoList > *').forEach((e, i) => { e.__mark = 'm' + i; });
    const out = [];
    VS.items = [item('a'), item('b'), item('c')];
    VS.state = {};
    drawVideos();
    mark();
    VS.state['/v/b.mp4'] = 'running';
    drawVideos();
    out.push(shown());
    mark();
    VS.state['/v/b.mp4'] = 'ok';
    VS.items = [VS.items[0], VS.items[1], item('c'), item('d')];
    drawVideos();
    out.push(shown());
    VS.items = [];
    drawVideos();
    out.push(shown().length);
    return out;
  });
  assert.deepEqual(got, [
    [['', 'm0'], ['发布中…', null], ['', 'm2']],
    [['', 'm0'], ['已发表', null], ['', 'm2'], ['', null]],
    1,
  ]);
});
