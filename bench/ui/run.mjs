// The page under load: 200 accounts, 1,000 videos and a state view carrying 50 tasks of
// 2,000 log lines each. Prints the median time the page takes to redraw after a state read
// (20 runs, measured in the page with performance.now(), layout included) and the page's
// JavaScript heap. Goals: redraw under 16 ms (one frame), heap under 50 MB.
//   node bench/ui/run.mjs        (after building lanwo into build-test/ or with LANWO_BIN set;
//                                 playwright-core from tests/ui: cd tests/ui && npm ci)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { account, launchBrowser, openPage, png, seedStore, startLanwo, tempDir } from '../../tests/ui/harness.mjs';

const dir = tempDir();
const data = path.join(dir, 'data');
const videos = path.join(dir, 'videos');
fs.mkdirSync(videos, { recursive: true });
const cover = png(64, 40, [40, 120, 200]);
for (let i = 0; i < 1000; i++) {
  const base = path.join(videos, 'video ' + String(i).padStart(4, '0') + ' 标题 <b>x');
  fs.writeFileSync(base + '.mp4', Buffer.alloc(16));
  if (i % 3 === 0) fs.writeFileSync(base + '.png', cover);
}
const accounts = [];
for (let i = 0; i < 200; i++) {
  accounts.push(account({
    id: 'd' + String(i).padStart(11, '0'), nickName: '公众号 ' + i + ' 😀', userName: 'gh_' + i, group: i % 4 ? 'G' + (i % 7) : '',
    note: i % 5 ? '' : '备注 ' + i, publishLimit: i % 3, published: i % 4, disabled: i % 6 === 0, valid: i % 9 !== 0,
    videoDir: i === 0 ? videos : '',
  }));
}
seedStore(data, { accounts, activeId: accounts[0].id });

const app = await startLanwo({ dataDir: data });
// gc() in the page: the young objects a state read leaves are collected as part of the read,
// so that collection is not counted in the redraw that happens to come after it.
const browser = await launchBrowser(['--js-flags=--expose-gc']);
try {
  const page = await openPage(browser, app.url);
  await page.fill('#videoDir', videos);
  const scanStart = Date.now();
  await page.click('#btnScan');
  await page.locator('#videoList .video-row').nth(999).waitFor({ state: 'attached', timeout: 120000 });
  const scanMs = Date.now() - scanStart;
  const videoFigures = await page.evaluate(async () => {
    const { VS, drawVideos, forgetVideoRows } = await import('/video.js');
    const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const full = [], one = [];
    for (let i = 0; i < 20; i++) {
      // everything drawn anew: nothing on screen yet
      forgetVideoRows();
      let t0 = performance.now();
      drawVideos();
      document.body.offsetHeight;
      full.push(performance.now() - t0);
      // one row's publishing state changed
      VS.state[VS.items[i * 7].path] = i % 2 ? 'ok' : 'running';
      t0 = performance.now();
      drawVideos();
      document.body.offsetHeight;
      one.push(performance.now() - t0);
    }
    VS.state = {};
    drawVideos();
    return { full: median(full), one: median(one) };
  });
  // The page's own polls find nothing new while the figures are taken.
  await page.route('**/api/state', (route) => (route.request().headers()['if-none-match'] ? route.fulfill({ status: 304 }) : route.continue()));
  const figures = await page.evaluate(async () => {
    const { S, redraw, forgetDrawn } = await import('/state.js');
    const { setLogTab } = await import('/log.js');
    const text = await (await fetch('/api/state')).text();
    const st = JSON.parse(text);
    const line = (i, p) => ({ at: '12:' + String(Math.floor(i / 60) % 60).padStart(2, '0') + ':' + String(i % 60).padStart(2, '0'), text: p + ' 第 ' + i + ' 行 <img src=x> 上传进度 ' + i, err: i % 97 === 0 });
    const lines = (n, p, from = 0) => Array.from({ length: n }, (_, i) => line(from + i, p));
    st.tasks = Array.from({ length: 50 }, (_, i) => ({ id: 't' + (i + 1), kind: 'video', title: '任务 ' + i, status: 'success', logs: lines(2000, 'task' + i), result: 'ok', error: '' }));
    st.logs = lines(500, 'app');
    const big = JSON.stringify(st);
    const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    // The median, and the lower quartile: on a machine busy with other work the quartile
    // shows the page's own work more closely.
    const spread = (xs) => { const o = xs.slice().sort((a, b) => a - b); return [o[Math.floor(o.length / 2)], o[Math.floor(o.length / 4)]]; };
    const forget = forgetDrawn;
    // Until the log on screen has every line (a long log fills in after its newest lines).
    const settle = () => new Promise((r) => {
      const want = () => (S.logTab === 'app' ? (S.state.logs || []).length : S.taskLogs.length);
      const w = () => (document.querySelectorAll('#logLines .log-line').length < want() ? setTimeout(w, 0) : r());
      w();
    });
    const parseMs = [];
    // change(next, i) edits the freshly read state the way a poll would find it changed.
    const run = async (tab, mode, change) => {
      const ts = [];
      setLogTab(tab);
      if (tab === 'task') S.taskLogs = st.tasks[0].logs;
      S.state = JSON.parse(big);
      redraw();
      await settle();
      for (let i = 0; i < 20; i++) {
        if (mode === 'full') forget();
        const t0 = performance.now();
        const next = JSON.parse(big);
        gc({ type: 'minor' });
        const t1 = performance.now();
        if (change) change(next, i);
        S.state = next;
        redraw();
        document.body.offsetHeight;
        ts.push(performance.now() - t1);
        parseMs.push(t1 - t0);
        await settle();
      }
      return spread(ts);
    };
    // A typical changed poll: one account published one more, the application log (full at
    // 500 lines) moved on by one line, and the task log followed grew by one line.
    const polled = (next, i) => {
      next.accounts[(i * 13) % next.accounts.length].published += 1 + i;
      next.logs = next.logs.slice(i + 1).concat(lines(i + 1, 'app', 500));
      S.taskLogs = st.tasks[0].logs.slice(i + 1).concat(lines(i + 1, 'task0', 2000));
    };
    const appFull = await run('app', 'full');
    const taskFull = await run('task', 'full');
    const t0 = performance.now();
    forget();
    redraw();
    await settle();
    const taskFilled = performance.now() - t0;
    const shown = document.querySelectorAll('#logLines .log-line').length;
    const appChanged = await run('app', 'changed', polled);
    const taskChanged = await run('task', 'changed', polled);
    const unchanged = await run('app', 'same');
    setLogTab('app');
    return { stateBytes: big.length, appFull, taskFull, taskFilled, appChanged, taskChanged, unchanged, shown, parse: median(parseMs) };
  });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const heap = await cdp.send('Runtime.getHeapUsage');
  const f = (x) => x.toFixed(2);
  const m = (x) => x[0].toFixed(2) + ' ms (lower quartile ' + x[1].toFixed(2) + ' ms)';
  console.log('state view: ' + (figures.stateBytes / 1048576).toFixed(1) + ' MB (200 accounts, 50 tasks x 2000 lines, 500 app lines)');
  console.log('machine load average: ' + os.loadavg().map((x) => x.toFixed(1)).join(' ') + ' on ' + os.cpus().length + ' cores');
  console.log('reading the state view (JSON.parse of the body and a minor collection after it), median: ' + f(figures.parse) + ' ms');
  console.log('redraw after a state read, median of 20 (draw + layout):');
  console.log('  a typical changed poll (one account, one new log line), application log tab: ' + m(figures.appChanged));
  console.log('  a typical changed poll, task log tab (2000 lines, one new): ' + m(figures.taskChanged));
  console.log('  nothing changed: ' + m(figures.unchanged));
  console.log('  full first draw, application log tab (200 accounts, 500 lines): ' + m(figures.appFull));
  console.log('  full first draw, task log tab (200 accounts, 2000 lines; newest lines first): ' + m(figures.taskFull));
  console.log('  task log of 2000 lines complete on screen after a full draw: ' + f(figures.taskFilled) + ' ms (' + figures.shown + ' lines shown)');
  console.log('video list of 1000 rows, median of 20: drawn anew ' + f(videoFigures.full) + ' ms, one row changed ' + f(videoFigures.one) + ' ms (scan and first draw through the page: ' + scanMs + ' ms)');
  console.log('JavaScript heap used: ' + (heap.usedSize / 1048576).toFixed(1) + ' MB of ' + (heap.totalSize / 1048576).toFixed(1) + ' MB');
  console.log('goals: redraw < 16 ms, heap < 50 MB');
} finally {
  await browser.close();
  await app.stop();
  fs.rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
}
