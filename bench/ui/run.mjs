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
const browser = await launchBrowser();
try {
  const page = await openPage(browser, app.url);
  await page.fill('#videoDir', videos);
  const scanStart = Date.now();
  await page.click('#btnScan');
  await page.locator('#videoList .video-row').nth(999).waitFor({ state: 'attached', timeout: 120000 });
  const scanMs = Date.now() - scanStart;
  const videoDraw = await page.evaluate(() => {
    const t = [];
    for (let i = 0; i < 20; i++) {
      const t0 = performance.now();
      drawVideos();
      document.body.offsetHeight;
      t.push(performance.now() - t0);
    }
    t.sort((a, b) => a - b);
    return t[10];
  });
  const figures = await page.evaluate(async () => {
    const text = await (await fetch('/api/state')).text();
    const st = JSON.parse(text);
    const lines = (n, p) => Array.from({ length: n }, (_, i) => ({ at: '12:00:' + String(i % 60).padStart(2, '0'), text: p + ' 第 ' + i + ' 行 <img src=x> 上传进度 ' + i, err: false }));
    st.tasks = Array.from({ length: 50 }, (_, i) => ({ id: 't' + (i + 1), kind: 'video', title: '任务 ' + i, status: 'success', logs: lines(2000, 'task' + i), result: 'ok', error: '' }));
    st.logs = lines(500, 'app');
    const big = JSON.stringify(st);
    const parseMs = [];
    const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const run = (tab, full) => {
      const ts = [], ps = [];
      S.logTab = tab;
      if (tab === 'task') S.taskLogs = st.tasks[0].logs;
      for (let i = 0; i < 20; i++) {
        if (full) { logSig = ''; quotaSig = ''; groupOptionsKey = null; accListHTML = ''; }
        const t0 = performance.now();
        const next = JSON.parse(big);
        const t1 = performance.now();
        S.state = next;
        redraw();
        document.body.offsetHeight;
        ts.push(performance.now() - t1);
        ps.push(t1 - t0);
      }
      parseMs.push(median(ps));
      return median(ts);
    };
    return {
      stateBytes: big.length,
      appTabFull: run('app', true),
      taskTabFull: run('task', true),
      unchangedLogs: run('app', false),
      parse: median(parseMs),
    };
  });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const heap = await cdp.send('Runtime.getHeapUsage');
  const f = (x) => x.toFixed(2);
  console.log('state view: ' + (figures.stateBytes / 1048576).toFixed(1) + ' MB (200 accounts, 50 tasks x 2000 lines, 500 app lines)');
  console.log('machine load average: ' + os.loadavg().map((x) => x.toFixed(1)).join(' ') + ' on ' + os.cpus().length + ' cores');
  console.log('reading the state view (JSON.parse of the body), median: ' + f(figures.parse) + ' ms');
  console.log('redraw after a state read, median of 20 (draw + layout):');
  console.log('  application log tab, everything redrawn: ' + f(figures.appTabFull) + ' ms');
  console.log('  task log tab (2000 lines), everything redrawn: ' + f(figures.taskTabFull) + ' ms');
  console.log('  application log tab, log and quota unchanged: ' + f(figures.unchangedLogs) + ' ms');
  console.log('video list of 1000 rows drawn, median of 20: ' + f(videoDraw) + ' ms (scan and first draw through the page: ' + scanMs + ' ms)');
  console.log('JavaScript heap used: ' + (heap.usedSize / 1048576).toFixed(1) + ' MB of ' + (heap.totalSize / 1048576).toFixed(1) + ' MB');
  console.log('goals: redraw < 16 ms, heap < 50 MB');
} finally {
  await browser.close();
  await app.stop();
  fs.rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
}
