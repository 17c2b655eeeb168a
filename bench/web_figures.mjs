// The web page's figures, as Markdown for doc/figures.md: its size raw and
// gzipped, navigation to the first full screen (the median of five), and a
// key to the redrawn screen (median and 95th percentile of 200 keys), in
// Debian's chromium, headless.
//   node bench/web_figures.mjs build/web/tintwell.html
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { gzipSync } from 'node:zlib';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '..', 'tests', 'web', 'package.json'));
const { chromium } = require('playwright-core');
const page = resolve(process.argv[2] ?? join(here, '..', 'build', 'web', 'tintwell.html'));
const oracle = join(dirname(page), 'tests', 'web', 'screen_oracle.js');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(p * sorted.length) - 1)];
};

const bytes = readFileSync(page);
const target = join(execFileSync('mktemp', ['-d'], { encoding: 'utf8' }).trim(), 'VORLUND.EXE');
execFileSync('node', ['--no-experimental-fetch', oracle, 'sample', target, '30000']);
const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
const browser = await chromium.launch({ executablePath });

const firsts = [];
for (let i = 0; i < 5; ++i) {
  const context = await browser.newContext();
  const tab = await context.newPage();
  await tab.goto(pathToFileURL(page).href);
  await tab.waitForSelector('body[data-run=ready]');
  firsts.push(await tab.evaluate(() => performance.getEntriesByName('tintwell-first-screen')[0].startTime));
  await context.close();
}

const tab = await browser.newPage();
await tab.goto(pathToFileURL(page).href);
await tab.waitForSelector('body[data-run=ready]');
await tab.setInputFiles('#file', target);
await tab.waitForFunction(() =>
  document.querySelector('#screen').textContent.includes('Press the highlighted letter'));
// From the key's event to the cells updated, each key in turn; C steps a colour.
const keys = await tab.evaluate(async () => {
  const times = [];
  for (let i = 0; i < 200; ++i) {
    const before = Module.tintwellFrames;
    const start = performance.now();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'c', bubbles: true }));
    while (Module.tintwellFrames === before) await new Promise((r) => setTimeout(r, 0));
    times.push(Module.tintwellShownAt - start);
  }
  return times;
});
await browser.close();

const ms = (v) => v.toFixed(2) + ' ms';
console.log('| the page | figure |');
console.log('|---|---|');
console.log(`| size | ${bytes.length.toLocaleString('en')} bytes |`);
console.log(`| gzipped (-9) | ${gzipSync(bytes, { level: 9 }).length.toLocaleString('en')} bytes |`);
console.log(`| navigation to the first screen, median of 5 | ${ms(median(firsts))} (${firsts.map((v) => v.toFixed(0)).join(', ')}) |`);
console.log(`| a key to the redrawn screen, median of 200 | ${ms(median(keys))} |`);
console.log(`| a key to the redrawn screen, 95th percentile | ${ms(percentile(keys, 0.95))} |`);
