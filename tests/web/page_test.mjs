// The page in Debian's chromium: every screen against the console model's,
// cell by cell in text and computed colour; the files it hands back judged
// byte for byte and, for images, by fsck.fat and mtools.
//   node --test tests/web/page_test.mjs   (TINTWELL_WEB_BUILD: build/web)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, writeFileSync, copyFileSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const source = join(here, '..', '..');
const build = process.env.TINTWELL_WEB_BUILD ?? join(source, 'build', 'web');
const pagePath = join(build, 'tintwell.html');
const golden = join(source, 'tests', 'screen', 'golden');
const scratch = mkdtempSync(join(tmpdir(), 'tintwell-page-'));

const palette = ['#000000', '#0000AA', '#00AA00', '#00AAAA', '#AA0000', '#AA00AA', '#AA5500',
  '#AAAAAA', '#555555', '#5555FF', '#55FF55', '#55FFFF', '#FF5555', '#FF55FF', '#FFFF55',
  '#FFFFFF'];

function oracle(...args) {
  return execFileSync('node', ['--no-experimental-fetch',
    join(build, 'tests', 'web', 'screen_oracle.js'), ...args], { encoding: 'utf8' });
}

// mkfs.fat and sfdisk live in sbin, which a user's PATH may lack.
const tools = { ...process.env, PATH: `${process.env.PATH}:/usr/sbin:/sbin` };
function run(command, args) {
  return execFileSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], env: tools });
}

// A dump as rows of [glyph, colour, background].
function parseDump(text) {
  const lines = text.split('\n');
  const cells = [];
  for (let row = 0; row < 25; ++row) {
    const glyphs = [...lines[row]];
    assert.equal(glyphs[80], '|', `row ${row + 1} of the dump ends in |`);
    const colours = lines[26 + row];
    for (let column = 0; column < 80; ++column) {
      const pair = colours.substr(column * 2, 2);
      cells.push([glyphs[column], palette[parseInt(pair[0], 16)], palette[parseInt(pair[1], 16) & 7]]);
    }
  }
  return cells;
}

function hex(rgb) {
  const parts = rgb.match(/\d+/g).slice(0, 3).map(Number);
  return '#' + parts.map((p) => p.toString(16).padStart(2, '0').toUpperCase()).join('');
}

async function pageCells(page) {
  const raw = await page.$$eval('#screen span', (spans) => spans.map((s) => {
    const style = getComputedStyle(s);
    return [s.textContent, style.color, style.backgroundColor];
  }));
  return raw.map(([glyph, colour, background]) => [glyph, hex(colour), hex(background)]);
}

async function expectScreen(page, dump, what) {
  const expected = parseDump(dump);
  const actual = await pageCells(page);
  assert.equal(actual.length, 2000, 'the screen has 25 rows of 80 cells');
  const wrong = [];
  for (let i = 0; i < 2000 && wrong.length < 5; ++i) {
    const [eg, ec, eb] = expected[i];
    const [ag, ac, ab] = actual[i];
    // A blank shows the same whatever its colour.
    if (eg !== ag || eb !== ab || (ec !== ac && eg !== ' ')) {
      wrong.push(`row ${Math.floor(i / 80) + 1} column ${i % 80 + 1}: ${JSON.stringify(actual[i])}, ` +
                 `not ${JSON.stringify(expected[i])}`);
    }
  }
  assert.deepEqual(wrong, [], `${what}: the page's screen differs from the model's`);
}

function rowText(dump, row) {
  return [...dump.split('\n')[row - 1]].slice(0, 80).join('');
}

// The files each case starts from, made once.
const files = {};
function makeFiles() {
  const dir = (name) => { const d = join(scratch, name); mkdirSync(d); return d; };
  files.target = join(dir('target'), 'VORLUND.EXE');
  oracle('sample', files.target, '30000');
  files.noBlock = join(dir('noblock'), 'VORLUND.EXE');
  oracle('filler', files.noBlock, '20000');
  files.invalid = join(dir('invalid'), 'VORLUND.EXE');
  oracle('sample', files.invalid, '20000', '1', '1', '15', '200', '7', '11', '12', '10');
  files.large = join(dir('large'), 'VORLUND.EXE');
  oracle('sample', files.large, '85536');
  // The same target under a name a browser gives a second download.
  files.renamed = join(dir('renamed'), 'VORLUND (1).EXE');
  copyFileSync(files.target, files.renamed);

  files.floppy = join(scratch, 'floppy.img');
  run('mkfs.fat', ['-C', files.floppy, '1440']);
  run('mcopy', ['-i', files.floppy, files.target, '::VORLUND.EXE']);
  files.empty = join(scratch, 'empty', 'floppy.img');
  mkdirSync(dirname(files.empty));
  run('mkfs.fat', ['-C', files.empty, '1440']);

  // An MBR disk of 32 MiB, its FAT16 partition from sector 2048.
  files.disk = join(scratch, 'disk.img');
  writeFileSync(files.disk, Buffer.alloc(0));
  run('truncate', ['-s', '32M', files.disk]);
  execFileSync('sfdisk', ['-q', files.disk], { input: 'start=2048, type=06\n', env: tools });
  run('mkfs.fat', ['-F', '16', '--offset=2048', files.disk, String((32 * 2048 - 2048) / 2)]);
  run('mcopy', ['-i', `${files.disk}@@1M`, files.target, '::VORLUND.EXE']);

  // A dynamic VHD of a 32 MiB floppy-style volume, its empty blocks left
  // out, so that a save adds a block and writes into the block table.
  const sparse = join(scratch, 'sparse.img');
  run('mkfs.fat', ['-C', sparse, String(32 * 1024)]);
  // The target, then a file that fills the first block up to 8 KiB before
  // its end: the new copy crosses into a block the VHD doesn't have yet.
  run('mcopy', ['-i', sparse, files.target, '::VORLUND.EXE']);
  const boot = readFileSync(sparse).subarray(0, 512);
  const cluster = boot[13] * 512;
  const dataStart = (boot.readUInt16LE(14) + boot[16] * boot.readUInt16LE(22)) * 512 +
    boot.readUInt16LE(17) * 32;
  const targetSpan = Math.ceil(30000 / cluster) * cluster;
  const fillerSize = Math.floor((2 * 1024 * 1024 - 8192 - dataStart - targetSpan) / cluster) * cluster;
  const filler = join(scratch, 'FILLER.DAT');
  writeFileSync(filler, Buffer.alloc(fillerSize, 0x5a));
  run('mcopy', ['-i', sparse, filler, '::FILLER.DAT']);
  files.vhd = join(scratch, 'dynamic.vhd');
  run('qemu-img', ['convert', '-f', 'raw', '-O', 'vpc', '-o', 'subformat=dynamic', sparse, files.vhd]);

  // A 5 GiB disk, sparse, whose FAT partition starts past 4 GiB.
  files.large5 = join(scratch, 'large.img');
  run('truncate', ['-s', '5G', files.large5]);
  execFileSync('sfdisk', ['-q', files.large5],
    { input: 'start=8400000, size=65536, type=06\n', env: tools });
  run('mkfs.fat', ['-F', '16', '--offset=8400000', files.large5, '32768']);
  run('mcopy', ['-i', `${files.large5}@@${8400000 * 512}`, files.target, '::VORLUND.EXE']);

  // VORLUND.EXE in two directories, the second with other colors, so the
  // one opened is told by its screen; and in one directory alone.
  files.other = join(dir('other'), 'VORLUND.EXE');
  oracle('sample', files.other, '30000', '1', '2', '3', '4', '5', '6', '7', '8');
  files.twice = join(scratch, 'twice', 'floppy.img');
  mkdirSync(dirname(files.twice));
  run('mkfs.fat', ['-C', files.twice, '1440']);
  run('mmd', ['-i', files.twice, '::GAMES', '::GAMES/VORLUND', '::OLD', '::OLD/VORLUND']);
  run('mcopy', ['-i', files.twice, files.target, '::GAMES/VORLUND/VORLUND.EXE']);
  run('mcopy', ['-i', files.twice, files.other, '::OLD/VORLUND/VORLUND.EXE']);
  files.once = join(scratch, 'once', 'floppy.img');
  mkdirSync(dirname(files.once));
  run('mkfs.fat', ['-C', files.once, '1440']);
  run('mmd', ['-i', files.once, '::GAMES', '::GAMES/VORLUND']);
  run('mcopy', ['-i', files.once, files.other, '::GAMES/VORLUND/VORLUND.EXE']);

  files.qcow2 = join(scratch, 'disk.qcow2');
  run('qemu-img', ['create', '-q', '-f', 'qcow2', files.qcow2, '16M']);
}

// The model's last screen for the same file and keys, in a copy of its own.
let copies = 0;
function modelScreen(file, keys, lines = []) {
  const dir = join(scratch, `model${++copies}`);
  mkdirSync(dir);
  copyFileSync(file, join(dir, 'VORLUND.EXE'));
  return { dump: oracle('run', dir, keys, ...lines), dir };
}

const toDownloads = ['Saved VORLUND.EXE to your downloads.',
  'Saved VORLUND.EXE to your downloads; the original is offered as VORLUND.OLD.'];
const imageLines = (name) => [`Saved VORLUND.EXE; ${name} goes to your downloads.`,
  `Saved VORLUND.EXE, original kept as VORLUND.OLD; ${name} is downloaded.`];

function keyName(k) {
  return k === '~' ? 'Escape' : k === '!' ? 'Control+Backslash' : k;
}

let browser;
let server;
let origin;
before(async () => {
  makeFiles();
  const page = readFileSync(pagePath);
  server = createServer((request, response) => {
    if (request.url === '/tintwell.html') {
      response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      response.end(page);
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  // Debian's chromium, found on PATH: no browser is downloaded.
  const executablePath = process.env.CHROMIUM ??
    execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  browser = await chromium.launch({ executablePath });
});
after(async () => {
  await browser?.close();
  server?.close();
  if (!process.env.TINTWELL_KEEP) rmSync(scratch, { recursive: true, force: true });
});

const places = {
  served: () => `${origin}/tintwell.html`,
  'file://': () => pathToFileURL(pagePath).href,
};

// Opens the page, with every request it makes noted.
async function openPage(where, init, argument) {
  const context = await browser.newContext({ acceptDownloads: true });
  if (init !== undefined) await context.addInitScript(init, argument);
  const page = await context.newPage();
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error).slice(0, 300)));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text().slice(0, 300));
  });
  const url = places[where]();
  await page.goto(url);
  await page.waitForSelector('body[data-run=ready]');
  return { page, context, requests, errors, url };
}

async function close({ context, requests, errors, url }) {
  const others = requests.filter((r) => r !== url && !r.startsWith('blob:') && !r.startsWith('data:'));
  assert.deepEqual(others, [], 'no request beyond the page itself');
  assert.deepEqual(errors, [], 'no script error and no refusal by the policy');
  assert.deepEqual(await context.cookies(), [], 'no cookie');
  await context.close();
}

// Chooses the file, types the keys once the run is waiting, and gathers
// what the page downloads.
async function useFile(page, file, keys) {
  const downloads = [];
  page.on('download', (download) => downloads.push(download));
  await page.setInputFiles('#file', file);
  if (keys.length > 0) {
    await page.waitForFunction(() => document.body.dataset.run === 'running' &&
      document.querySelector('#screen').textContent.includes('Press the highlighted letter'));
    for (const k of keys) await page.keyboard.press(keyName(k));
  }
  await page.waitForSelector('body[data-run=ended]');
  const saved = [];
  // Let a download that the end of the run started arrive.
  await page.waitForTimeout(50);
  for (const download of downloads) {
    saved.push({ name: download.suggestedFilename(), bytes: readFileSync(await download.path()) });
  }
  return saved;
}

// What the page offers as a link, downloaded as a user would click it.
async function offered(page, name) {
  const [download] = await Promise.all([page.waitForEvent('download'),
    page.locator(`#offers a[download="${name}"]`).click()]);
  assert.equal(download.suggestedFilename(), name);
  return readFileSync(await download.path());
}

const targetCases = [
  { name: 'Q quits, nothing downloaded', file: 'target', keys: 'CQ', downloads: [] },
  { name: 'Esc quits, nothing downloaded', file: 'target', keys: 'C~', downloads: [] },
  { name: 'S with nothing changed downloads the same bytes', file: 'target', keys: 'S',
    downloads: ['VORLUND.EXE'] },
  { name: 'S after a change downloads the changed file', file: 'target', keys: 'cWS',
    downloads: ['VORLUND.EXE'] },
  { name: 'K downloads the changed file and offers the original', file: 'target', keys: 'CK',
    downloads: ['VORLUND.EXE'], old: true },
  { name: 'a target under another name is still the target', file: 'renamed', keys: 'CS',
    downloads: ['VORLUND.EXE'] },
  // The model's keys run out while it waits: a break at the same point.
  { name: 'a break leaves the screen standing and saves nothing', file: 'target', keys: 'C!',
    model: 'C', downloads: [] },
  { name: 'a file without the block gets its guidance', file: 'noBlock', keys: '', downloads: [] },
  { name: 'a colour out of range gets its guidance', file: 'invalid', keys: '', downloads: [] },
  { name: 'a file over 60,001 bytes gets its guidance', file: 'large', keys: '', downloads: [] },
];

for (const where of Object.keys(places)) {
  test(`${where}: the first screen is the open request`, async () => {
    const opened = await openPage(where);
    await expectScreen(opened.page, readFileSync(join(golden, 'page_open.txt'), 'utf8'), 'open');
    await close(opened);
  });

  test(`${where}: the main screen, and a tap on a lit letter`, async () => {
    const opened = await openPage(where);
    const { page } = opened;
    await page.setInputFiles('#file', files.target);
    await page.waitForFunction(() =>
      document.querySelector('#screen').textContent.includes('Press the highlighted letter'));
    await expectScreen(page, readFileSync(join(golden, 'main_ordinary.txt'), 'utf8'), 'main');
    // The C of "Color background", lit, as a tap.
    await page.locator('#screen div:nth-child(9) span:nth-child(3)').click();
    await page.keyboard.press('q');
    await page.waitForSelector('body[data-run=ended]');
    await expectScreen(page, modelScreen(files.target, 'CQ').dump, 'after the tap');
    await close(opened);
  });

  for (const c of targetCases) {
    test(`${where}: ${c.name}`, async () => {
      const opened = await openPage(where);
      const { page } = opened;
      const saved = await useFile(page, files[c.file], c.keys);
      const model = modelScreen(files[c.file], c.model ?? c.keys, toDownloads);
      await expectScreen(page, model.dump, c.name);
      assert.deepEqual(saved.map((s) => s.name), c.downloads);
      for (const s of saved) {
        assert.ok(s.bytes.equals(readFileSync(join(model.dir, 'VORLUND.EXE'))), 'the file saved');
      }
      if (c.old) assert.ok((await offered(page, 'VORLUND.OLD')).equals(readFileSync(files[c.file])));
      assert.equal(await page.isVisible('#another'), true, 'another file is offered');
      await close(opened);
    });
  }
}

// Images, through the served page.
const imageCases = [
  { name: 'a floppy saved with S', file: 'floppy', keys: 'CS', offset: 0 },
  { name: 'an MBR hard disk saved with K', file: 'disk', keys: 'BK', offset: 2048 },
  { name: 'a dynamic VHD saved with K', file: 'vhd', keys: 'CK', offset: 0, vhd: true },
];
for (const c of imageCases) {
  test(`served: ${c.name}, judged by fsck.fat and mtools`, async () => {
    const opened = await openPage('served');
    const { page } = opened;
    const name = basename(files[c.file]);
    const saved = await useFile(page, files[c.file], c.keys);
    const model = modelScreen(files.target, c.keys, imageLines(name));
    await expectScreen(page, model.dump, c.name);
    assert.deepEqual(saved.map((s) => s.name), [name]);
    const image = join(scratch, `saved-${name}`);
    writeFileSync(image, saved[0].bytes);
    if (!c.vhd) assert.equal(saved[0].bytes.length, readFileSync(files[c.file]).length);
    let volume = image;
    if (c.vhd) {
      volume = join(scratch, `raw-${name}`);
      assert.ok(saved[0].bytes.length > readFileSync(files[c.file]).length, 'the VHD grew a block');
      run('qemu-img', ['convert', '-f', 'vpc', '-O', 'raw', image, volume]);
    }
    if (c.offset > 0) {
      volume = join(scratch, `volume-${name}`);
      run('dd', [`if=${image}`, `of=${volume}`, 'bs=512', `skip=${c.offset}`, 'status=none']);
    }
    run('fsck.fat', ['-n', volume]);
    const out = join(scratch, `out-${name}`);
    run('mcopy', ['-n', '-i', volume, '::VORLUND.EXE', out]);
    assert.ok(readFileSync(out).equals(readFileSync(join(model.dir, 'VORLUND.EXE'))));
    if (c.keys.endsWith('K')) {
      run('mcopy', ['-n', '-i', volume, '::VORLUND.OLD', out]);
      assert.ok(readFileSync(out).equals(readFileSync(files.target)));
    }
    await close(opened);
  });
}

test('served: an image read past 4 GiB, never copied whole', async () => {
  const opened = await openPage('served');
  const saved = await useFile(opened.page, files.large5, 'CQ');
  await expectScreen(opened.page, modelScreen(files.target, 'CQ').dump, 'past 4 GiB');
  assert.deepEqual(saved, []);
  await close(opened);
});

test('served: VORLUND.EXE in one directory of an image is opened there', async () => {
  const opened = await openPage('served');
  const saved = await useFile(opened.page, files.once, 'CS');
  const model = modelScreen(files.other, 'CS', imageLines('floppy.img'));
  await expectScreen(opened.page, model.dump, 'one directory');
  const volume = join(scratch, 'saved-once.img');
  writeFileSync(volume, saved[0].bytes);
  run('fsck.fat', ['-n', volume]);
  const out = join(scratch, 'out-once');
  run('mcopy', ['-n', '-i', volume, '::GAMES/VORLUND/VORLUND.EXE', out]);
  assert.ok(readFileSync(out).equals(readFileSync(join(model.dir, 'VORLUND.EXE'))));
  await close(opened);
});

test('served: VORLUND.EXE in two directories: each offered, the one clicked opened', async () => {
  const opened = await openPage('served');
  const { page } = opened;
  const downloads = [];
  page.on('download', (download) => downloads.push(download));
  await page.setInputFiles('#file', files.twice);
  await page.waitForSelector('body[data-run=choosing]');
  const labels = await page.$$eval('#places button', (buttons) => buttons.map((b) => b.textContent));
  assert.deepEqual(labels, ['/GAMES/VORLUND', '/OLD/VORLUND']);
  await page.locator('#places button', { hasText: '/OLD/VORLUND' }).click();
  await page.waitForFunction(() => document.body.dataset.run === 'running' &&
    document.querySelector('#screen').textContent.includes('Press the highlighted letter'));
  for (const k of 'CS') await page.keyboard.press(k);
  await page.waitForSelector('body[data-run=ended]');
  await page.waitForTimeout(50);
  const model = modelScreen(files.other, 'CS', imageLines('floppy.img'));
  await expectScreen(page, model.dump, 'the second directory');
  assert.equal(downloads.length, 1);
  const volume = join(scratch, 'saved-twice.img');
  writeFileSync(volume, readFileSync(await downloads[0].path()));
  run('fsck.fat', ['-n', volume]);
  const out = join(scratch, 'out-twice');
  run('mcopy', ['-n', '-i', volume, '::OLD/VORLUND/VORLUND.EXE', out]);
  assert.ok(readFileSync(out).equals(readFileSync(join(model.dir, 'VORLUND.EXE'))), 'the one chosen');
  run('mcopy', ['-o', '-n', '-i', volume, '::GAMES/VORLUND/VORLUND.EXE', out]);
  assert.ok(readFileSync(out).equals(readFileSync(files.target)), 'the other untouched');
  await close(opened);
});

test('served: an image without VORLUND.EXE says so', async () => {
  const opened = await openPage('served');
  await useFile(opened.page, files.empty, '');
  await expectScreen(opened.page, readFileSync(join(golden, 'page_no_target.txt'), 'utf8'), 'none');
  await close(opened);
});

test('served: a virtual machine disk is refused with the way to convert it', async () => {
  const opened = await openPage('served');
  await useFile(opened.page, files.qcow2, '');
  const text = await opened.page.$$eval('#screen div', (rows) => rows.map((r) => r.textContent));
  assert.match(text.slice(3, 6).join(''), /disk\.qcow2 is a qcow2 image.*qemu-img convert/);
  assert.ok(text.join('\n').includes('Open VORLUND.EXE, or a disk image that holds it.'));
  await close(opened);
});

test('served: the menu reads as text to assistive technology', async () => {
  const opened = await openPage('served');
  await opened.page.setInputFiles('#file', files.target);
  await opened.page.waitForFunction(() =>
    document.querySelector('#screen').textContent.includes('Press the highlighted letter'));
  const tree = await opened.page.locator('#screen').ariaSnapshot();
  for (const line of ['Save changes to original VORLUND.EXE, exit', 'Quit or <Esc> without saving',
    'Color background: Blue']) {
    assert.ok(tree.includes(line), `the snapshot reads "${line}"`);
  }
  await close(opened);
});

// Saving in place: the pickers can't be driven, so handles of the origin's
// private file system stand in for what they would give.
// The file picked is single/VORLUND.EXE, or single/<file> when given; how
// is true, or holds refuse, to have every permission refused.
function pickers(how) {
  const refuse = how === true || how?.refuse === true;
  const file = how?.file ?? 'VORLUND.EXE';
  const root = () => navigator.storage.getDirectory();
  window.showDirectoryPicker = async () => (await root()).getDirectoryHandle('game', { create: true });
  window.showOpenFilePicker = async () =>
    [await (await (await root()).getDirectoryHandle('single', { create: true }))
      .getFileHandle(file, { create: true })];
  if (refuse) {
    FileSystemHandle.prototype.queryPermission = async () => 'prompt';
    FileSystemHandle.prototype.requestPermission = async () => 'denied';
  }
}

async function putFile(page, dir, name, bytes) {
  await page.evaluate(async ({ dir, name, bytes }) => {
    const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle(dir, { create: true });
    const stream = await (await folder.getFileHandle(name, { create: true })).createWritable();
    await stream.write(new Uint8Array(bytes));
    await stream.close();
  }, { dir, name, bytes: [...bytes] });
}

async function folderFiles(page, dir) {
  const entries = await page.evaluate(async (dir) => {
    const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle(dir);
    const found = [];
    for await (const [name, handle] of folder.entries()) {
      found.push([name, [...new Uint8Array(await (await handle.getFile()).arrayBuffer())]]);
    }
    return found.sort();
  }, dir);
  return new Map(entries.map(([name, bytes]) => [name, Buffer.from(bytes)]));
}

async function startInPlace(page, button) {
  await page.click(button);
  await page.waitForFunction(() => document.body.dataset.run === 'running' &&
    document.querySelector('#screen').textContent.includes('Press the highlighted letter'));
}

async function finish(page, keys) {
  for (const k of keys) await page.keyboard.press(keyName(k));
  await page.waitForSelector('body[data-run=ended]');
}

const inPlaceCases = [
  { name: 'S in a folder writes VORLUND.EXE there', button: '#open-folder', keys: 'CS',
    files: ['VORLUND.EXE'] },
  { name: 'K in a folder keeps the original as VORLUND.OLD beside it, the older one gone',
    button: '#open-folder', keys: 'CK', older: true, files: ['VORLUND.EXE', 'VORLUND.OLD'] },
  { name: 'K on a lone file writes it and offers the original', button: '#open-file', keys: 'CK',
    files: ['VORLUND.EXE'], lines: [toDownloads[0], 'Saved VORLUND.EXE; the original is offered as VORLUND.OLD.'] },
];
for (const c of inPlaceCases) {
  test(`served, in place: ${c.name}`, async () => {
    const opened = await openPage('served', pickers);
    const { page } = opened;
    const dir = c.button === '#open-folder' ? 'game' : 'single';
    const original = readFileSync(files.target);
    await putFile(page, dir, 'VORLUND.EXE', original);
    if (c.older) await putFile(page, dir, 'VORLUND.OLD', Buffer.from('an older backup'));
    const downloads = [];
    page.on('download', (download) => downloads.push(download));
    await startInPlace(page, c.button);
    await finish(page, c.keys);
    const model = modelScreen(files.target, c.keys, c.lines ?? []);
    await expectScreen(page, model.dump, c.name);
    const saved = await folderFiles(page, dir);
    assert.deepEqual([...saved.keys()], c.files, 'what the folder holds, and no leftover');
    assert.ok(saved.get('VORLUND.EXE').equals(readFileSync(join(model.dir, 'VORLUND.EXE'))));
    if (c.files.includes('VORLUND.OLD')) assert.ok(saved.get('VORLUND.OLD').equals(original));
    if (c.button === '#open-file') assert.ok((await offered(page, 'VORLUND.OLD')).equals(original));
    assert.equal(downloads.length, c.button === '#open-file' ? 1 : 0, 'nothing else downloaded');
    await close(opened);
  });
}

test('served, in place: a file changed meanwhile is left alone', async () => {
  const opened = await openPage('served', pickers);
  const { page } = opened;
  await putFile(page, 'game', 'VORLUND.EXE', readFileSync(files.target));
  await startInPlace(page, '#open-folder');
  const other = readFileSync(files.noBlock);
  await putFile(page, 'game', 'VORLUND.EXE', other);
  await finish(page, 'CS');
  const text = await page.$$eval('#screen div', (rows) => rows.map((r) => r.textContent));
  assert.ok(text.join('\n').includes('VORLUND.EXE has changed since it was read.  Nothing was saved.'));
  assert.ok((await folderFiles(page, 'game')).get('VORLUND.EXE').equals(other));
  await close(opened);
});

test('served, in place: permission refused saves nothing and says so', async () => {
  const opened = await openPage('served', pickers, true);
  const { page } = opened;
  const original = readFileSync(files.target);
  await putFile(page, 'game', 'VORLUND.EXE', original);
  await startInPlace(page, '#open-folder');
  await finish(page, 'CS');
  const text = await page.$$eval('#screen div', (rows) => rows.map((r) => r.textContent.trimEnd()));
  assert.equal(text[23], 'Error writing VORLUND.EXE.  The file is unchanged.');
  assert.ok(!text.join('\n').includes('Saved VORLUND.EXE'), 'no success line');
  assert.ok((await folderFiles(page, 'game')).get('VORLUND.EXE').equals(original));
  await close(opened);
});

test('served: Ctrl+letters reach the program as control codes, other characters in code page 437', async () => {
  const opened = await openPage('served');
  const { page } = opened;
  await page.setInputFiles('#file', files.target);
  await page.waitForFunction(() => document.body.dataset.run === 'running' &&
    document.querySelector('#screen').textContent.includes('Press the highlighted letter'));
  // Every code the program takes from the page, in order.
  await page.evaluate(() => {
    const next = Module.tintwellNextKey;
    window.taken = [];
    Module.tintwellNextKey = () => {
      const code = next();
      if (code >= 0) window.taken.push(code);
      return code;
    };
  });
  for (const k of ['Control+a', 'Control+c', 'Control+z']) await page.keyboard.press(k);
  // Keys of other layouts, as their keyboard would give them.
  for (const key of ['é', 'ü', '€', '░']) {
    await page.evaluate((key) => document.body.dispatchEvent(
      new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })), key);
  }
  for (const k of ['1', 'q']) await page.keyboard.press(k);
  await page.waitForSelector('body[data-run=ended]');
  // The euro sign has no byte in code page 437: it never reaches the program.
  assert.deepEqual(await page.evaluate(() => window.taken), [1, 3, 26, 0x82, 0x81, 0xB0, 0x31, 0x71]);
  await expectScreen(page, modelScreen(files.target, '\x01\x03\x1a1q').dump, 'after the keys');
  await close(opened);
});

// Notes the largest read of a file's bytes the page makes, and refuses one
// too large to be sound, so a page that reads a file whole fails here
// rather than exhausting the machine.
function readSpy() {
  window.largestRead = 0;
  const whole = Blob.prototype.arrayBuffer;
  Blob.prototype.arrayBuffer = function () {
    window.largestRead = Math.max(window.largestRead, this.size);
    if (this.size > 64 * 1024 * 1024) return Promise.reject(new DOMException('too large', 'NotReadableError'));
    return whole.call(this);
  };
}

test('served: a 3 GB file that is neither MZ nor an image is read only as far as loading needs', async () => {
  const huge = join(scratch, 'huge', 'VORLUND.EXE');
  mkdirSync(dirname(huge));
  run('truncate', ['-s', '3G', huge]);
  const opened = await openPage('served', readSpy);
  await useFile(opened.page, huge, '');
  await expectScreen(opened.page, modelScreen(files.large, '').dump, 'a file too large');
  const largest = await opened.page.evaluate(() => window.largestRead);
  assert.ok(largest <= 60002, `the largest read was ${largest} bytes`);
  await close(opened);
  rmSync(dirname(huge), { recursive: true });
});

// An image's bytes into and out of the origin's files, as base64.
async function putImage(page, name, bytes) {
  await page.evaluate(async ({ name, text }) => {
    const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle('single', { create: true });
    const stream = await (await folder.getFileHandle(name, { create: true })).createWritable();
    await stream.write(Uint8Array.from(atob(text), (c) => c.charCodeAt(0)));
    await stream.close();
  }, { name, text: bytes.toString('base64') });
}

async function getImage(page, name) {
  const text = await page.evaluate(async (name) => {
    const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle('single');
    const bytes = new Uint8Array(await (await (await folder.getFileHandle(name)).getFile()).arrayBuffer());
    let binary = '';
    for (let i = 0; i < bytes.length; i += 8192) {
      binary += String.fromCharCode(...bytes.subarray(i, i + 8192));
    }
    return btoa(binary);
  }, name);
  return Buffer.from(text, 'base64');
}

// Every writable opened on the user's files and every write made through
// one; with window.failAt set, the write of that number (from 1) fails.
function writeSpy() {
  window.writables = [];
  window.writes = [];
  const open = FileSystemFileHandle.prototype.createWritable;
  FileSystemFileHandle.prototype.createWritable = function (options) {
    window.writables.push(options ?? {});
    return open.call(this, options);
  };
  const write = FileSystemWritableFileStream.prototype.write;
  FileSystemWritableFileStream.prototype.write = function (data) {
    const size = data?.data?.byteLength ?? data?.byteLength ?? data?.size ?? -1;
    window.writes.push({ type: data?.type ?? null, position: data?.position ?? null, size });
    if (window.writes.length === window.failAt) return Promise.reject(new DOMException('full', 'QuotaExceededError'));
    return write.call(this, data);
  };
}

// The pickers and the spy on writes, as one script for the page.
function spied(how) {
  return `(${pickers})(${JSON.stringify(how)}); (${writeSpy})();`;
}

// The volume of a saved image, for the tools.
function volumeOf(name, bytes, vhd) {
  const image = join(scratch, `inplace-${name}`);
  writeFileSync(image, bytes);
  if (!vhd) return image;
  const raw = join(scratch, `inplace-raw-${name}`);
  run('qemu-img', ['convert', '-f', 'vpc', '-O', 'raw', image, raw]);
  return raw;
}

function entryOf(volume, path) {
  const out = join(scratch, `entry-${++copies}`);
  run('mcopy', ['-n', '-i', volume, `::${path}`, out]);
  return readFileSync(out);
}

const imageInPlaceCases = [
  { name: 'a floppy saved with S', file: 'floppy', keys: 'CS' },
  { name: 'a floppy saved with K', file: 'floppy', keys: 'BK' },
  { name: 'a dynamic VHD saved with K, growing by a block,', file: 'vhd', keys: 'CK',
    vhd: true },
];
for (const c of imageInPlaceCases) {
  test(`served, in place: ${c.name} is written back through its handle, only what changed`, async () => {
    const name = basename(files[c.file]);
    const opened = await openPage('served', spied({ file: name }));
    const { page } = opened;
    const original = readFileSync(files[c.file]);
    await putImage(page, name, original);
    await page.evaluate(() => { window.writables.length = 0; window.writes.length = 0; });
    const downloads = [];
    page.on('download', (download) => downloads.push(download));
    await startInPlace(page, '#open-file');
    await finish(page, c.keys);
    // The other builds' own success line: the image is where it was.
    const model = modelScreen(files.target, c.keys);
    await expectScreen(page, model.dump, c.name);
    await page.waitForTimeout(50);
    assert.equal(downloads.length, 0, 'nothing downloaded');
    assert.equal(await page.locator('#offers a').count(), 0, 'nothing offered');
    const saved = await getImage(page, name);
    if (!c.vhd) assert.equal(saved.length, original.length);
    else assert.ok(saved.length > original.length, 'the VHD grew a block');
    const volume = volumeOf(name, saved, c.vhd);
    run('fsck.fat', ['-n', volume]);
    assert.ok(entryOf(volume, 'VORLUND.EXE').equals(readFileSync(join(model.dir, 'VORLUND.EXE'))));
    if (c.keys.endsWith('K')) assert.ok(entryOf(volume, 'VORLUND.OLD').equals(readFileSync(files.target)));
    // Over the file's own bytes, at offsets, never the whole image.
    const writables = await page.evaluate(() => window.writables);
    const writes = await page.evaluate(() => window.writes);
    assert.ok(writables.length > 0);
    assert.ok(writables.every((w) => w.keepExistingData === true), 'each write keeps the rest');
    assert.ok(writes.every((w) => w.type === 'write' && Number.isInteger(w.position)), 'at offsets');
    const total = writes.reduce((sum, w) => sum + w.size, 0);
    const unchanged = [...original.subarray(0, Math.min(original.length, saved.length))]
      .filter((b, i) => b === saved[i]).length;
    // A dynamic VHD's new block is all new: only what it grew by besides.
    const grown = saved.length - original.length;
    assert.ok(total - grown < original.length / 4, `${total} bytes written of ${original.length}`);
    assert.ok(unchanged > original.length * 0.9, 'the rest as it was');
    await close(opened);
  });
}

const imageInPlaceFaults = [
  { name: 'an image changed meanwhile is left as the other program left it', change: true,
    line: 'VORLUND.EXE has changed since it was read.  Nothing was saved.' },
  { name: 'permission refused leaves the image as it was', refuse: true,
    line: 'Error writing VORLUND.EXE.  The file is unchanged.' },
  { name: 'a failed write leaves the image whole, its VORLUND.EXE as it was', failing: 1,
    line: 'Error writing VORLUND.EXE.  The file is unchanged.' },
  // Past the point the save can vouch for, it says so, as the other builds do.
  { name: 'a write failing midway leaves VORLUND.EXE as it was', failing: 4,
    line: 'Error writing VORLUND.EXE.  File may be invalid.' },
];
for (const c of imageInPlaceFaults) {
  test(`served, in place: ${c.name}`, async () => {
    const name = basename(files.floppy);
    const opened = await openPage('served', spied({ file: name, refuse: c.refuse === true }));
    const { page } = opened;
    const original = readFileSync(files.floppy);
    await putImage(page, name, original);
    // Counted from here: putting the image in place was a write too.
    await page.evaluate((failAt) => {
      window.writables.length = 0;
      window.writes.length = 0;
      window.failAt = failAt;
    }, c.failing ?? 0);
    await startInPlace(page, '#open-file');
    let expected = original;
    if (c.change) {
      expected = readFileSync(files.once);
      await putImage(page, name, expected);
    }
    await finish(page, 'CS');
    const text = await page.$$eval('#screen div', (rows) => rows.map((r) => r.textContent.trimEnd()));
    assert.ok(!text.join('\n').includes('Saved VORLUND.EXE'), 'no success line');
    const saved = await getImage(page, name);
    if (c.failing === undefined) {
      assert.ok(saved.equals(expected), 'the image as it was');
    }
    const volume = volumeOf(name, saved, false);
    if (c.failing > 1) {
      // Steps before the failure are on the image: at most the clusters of
      // a copy begun are left claimed by no file, as when a disk fails.
      const found = spawnSync('fsck.fat', ['-n', volume], { encoding: 'utf8', env: tools });
      const lines = found.stdout.split('\n').filter((l) => l !== '' && !/^fsck\.fat |^Leaving|: \d+ files/.test(l));
      assert.ok(lines.every((l) => /^Reclaimed \d+ unused clusters/.test(l)), found.stdout);
    } else {
      run('fsck.fat', ['-n', volume]);
    }
    if (!c.change) assert.ok(entryOf(volume, 'VORLUND.EXE').equals(readFileSync(files.target)));
    assert.equal(text[23], c.line);
    await close(opened);
  });
}
