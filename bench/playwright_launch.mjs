// Playwright's launch of a Chromium, timed the way bench/cdp times ours: from the call to
// launch to the first answered evaluation in a page, the window shown (not headless). Prints
// the milliseconds. Run by bench/cdp; needs the page tests' node modules (tests/ui).
//   node bench/playwright_launch.mjs /usr/bin/chromium
import { createRequire } from 'node:module';

const require = createRequire(new URL('../tests/ui/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const t0 = performance.now();
const browser = await chromium.launch({ executablePath: process.argv[2], headless: false });
const page = await browser.newPage();
await page.evaluate('1');
const ms = performance.now() - t0;
await browser.close();
console.log(ms.toFixed(1));
