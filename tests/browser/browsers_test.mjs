// The browsers that the browser tests and the web benchmark drive, checked on
// their own: each of headless Chromium and Firefox ESR opens a page from the
// static server, runs a module Worker that imports a module of its own, and
// records a canvas animation and an oscillator with one MediaRecorder until
// its data hold 1.5 s of each (in Firefox an AudioContext needs the
// PulseAudio null sink that launchBrowser starts). ffprobe must find a video
// and an audio stream of 1.5 s or more in the recording. WebKit (WebKitGTK's
// MiniBrowser under WebKitWebDriver) opens the page, runs the module Worker,
// turns a page's error into a rejection with its message, and its close()
// leaves no process of its group running and no folder behind; it records
// nothing, as WebKitGTK's MediaRecorder is unsupported on Linux.
// The server's byte ranges are checked against the file's bytes.
//
//   node browsers_test.mjs
//
// Exit status: 0 passed, 1 failed, 77 skipped (a browser or ffprobe is not
// installed; on CI, where CI=true, that is a failure instead).
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { addRecordedMedia, launchBrowser, missingBrowser, startStaticServer } from './browsers.mjs';
import { probeStreams } from './probe.mjs';
import { processesOfGroup } from './webkit.mjs';

const onCi = process.env.CI === 'true';
const failures = [];
function check(condition, what) {
  if (!condition) failures.push(what);
  return condition;
}

const missing = ['chromium', 'firefox', 'webkit'].map(missingBrowser).filter(Boolean);
if (spawnSync('ffprobe', ['-version']).status !== 0) missing.push('ffprobe is not installed');
if (missing.length > 0) {
  console.log(`${onCi ? 'FAIL' : 'SKIP'}: ${missing.join('; ')}`);
  process.exit(onCi ? 1 : 77);
}

const work = mkdtempSync(join(tmpdir(), 'trackjoin-browsers-'));
writeFileSync(join(work, 'index.html'), '<!doctype html><title>trackjoin</title><body></body>');
writeFileSync(join(work, 'double.mjs'), 'export const double = (value) => value * 2;\n');
writeFileSync(join(work, 'worker.mjs'), [
  "import { double } from './double.mjs';",
  'self.onmessage = (event) => self.postMessage(double(event.data));',
  '',
].join('\n'));
// The page's media: a canvas that changes every frame and a tone.
writeFileSync(join(work, 'media.js'), readFileSync(new URL('../web/support/page_media.js', import.meta.url), 'utf8'));
// 1000 bytes whose values are their offsets modulo 251, for the byte ranges.
writeFileSync(join(work, 'bytes.bin'), Uint8Array.from({ length: 1000 }, (_, i) => i % 251));

const server = await startStaticServer(work);

async function checkRanges() {
  const bytes = readFileSync(join(work, 'bytes.bin'));
  const cases = [
    { range: null, status: 200, from: 0, to: 999 },
    { range: 'bytes=10-19', status: 206, from: 10, to: 19 },
    { range: 'bytes=990-', status: 206, from: 990, to: 999 },
    { range: 'bytes=-5', status: 206, from: 995, to: 999 },
    { range: 'bytes=995-2000', status: 206, from: 995, to: 999 },
    { range: 'bytes=1000-', status: 416 },
  ];
  for (const { range, status, from, to } of cases) {
    const response = await fetch(server.url('bytes.bin'), { headers: range ? { Range: range } : {} });
    const body = Buffer.from(await response.arrayBuffer());
    if (!check(response.status === status, `range ${range}: status ${response.status}, expected ${status}`)) continue;
    if (status === 416) continue;
    check(body.equals(bytes.subarray(from, to + 1)), `range ${range}: wrong bytes (${body.length} of them)`);
    if (status === 206) {
      check(response.headers.get('content-range') === `bytes ${from}-${to}/1000`,
        `range ${range}: Content-Range ${response.headers.get('content-range')}`);
    }
  }
  check((await fetch(server.url('../etc/passwd'))).status === 404, 'a path outside the folder was served');
  check((await fetch(server.url('missing.bin'))).status === 404, 'a missing file was not a 404');
}

// The module Worker's answer to 21, in the page.
const askModuleWorker = () => new Promise((resolve, reject) => {
  const worker = new Worker('worker.mjs', { type: 'module' });
  worker.onmessage = (event) => { worker.terminate(); resolve(event.data); };
  worker.onerror = (event) => reject(new Error(`worker error: ${event.message}`));
  worker.postMessage(21);
});

async function checkWebKit() {
  const browser = await launchBrowser('webkit');
  console.log(`webkit: ${browser.version}`);
  check(/^MiniBrowser\/\d+\.\d+/.test(browser.version), `webkit: the version is '${browser.version}'`);
  const { processGroup, folder } = browser;
  check(processesOfGroup(processGroup).some((process) => / MiniBrowser$/.test(process)),
    `webkit: no MiniBrowser among ${processesOfGroup(processGroup).join(', ')}`);
  try {
    const page = await browser.newPage();
    await page.goto(server.url('index.html'));
    check(await page.evaluate(async () => document.title) === 'trackjoin', 'webkit: the page did not load');
    const reply = await page.evaluate(askModuleWorker);
    check(reply === 42, `webkit: the module Worker answered ${JSON.stringify(reply)}`);
    const sum = await page.evaluate(async (a, b) => ({ sum: a + b, secure: isSecureContext }), 20, 22);
    check(sum.sum === 42 && sum.secure, `webkit: a script with arguments answered ${JSON.stringify(sum)}`);
    const thrown = await page.evaluate(async () => { throw new RangeError('out of range in the page'); })
      .then(() => null, (error) => error);
    check(thrown?.name === 'RangeError' && thrown.message === 'out of range in the page',
      `webkit: a page's error came back as ${thrown}`);
  } finally {
    await browser.close();
  }
  const left = processesOfGroup(processGroup);
  check(left.length === 0, `webkit: close() left ${left.join(', ')} running`);
  check(!existsSync(folder), `webkit: close() left ${folder}`);
}

async function checkBrowser(name) {
  const browser = await launchBrowser(name);
  console.log(`${name}: ${browser.version}`);
  try {
    const page = await browser.newPage();
    page.on('pageerror', (error) => failures.push(`${name}: page error: ${error.message}`));
    await addRecordedMedia(page);
    await page.goto(server.url('index.html'));
    check(await page.title() === 'trackjoin', `${name}: the page did not load`);

    const reply = await page.evaluate(askModuleWorker);
    // A classic Worker would fail on the import statement.
    check(reply === 42, `${name}: the module Worker answered ${JSON.stringify(reply)}`);

    await page.addScriptTag({ url: '/media.js' });
    const recording = await page.evaluate(async () => {
      const source = await startMedia();
      const recorded = await recordUntil(source.both, 1.5, { mimeType: 'video/webm' });
      const state = source.audioState();
      source.stop();
      return { state, base64: await base64(recorded) };
    });
    check(recording.state === 'running', `${name}: the AudioContext was ${recording.state}`);
    const file = join(work, `recorded-${name}.webm`);
    writeFileSync(file, Buffer.from(recording.base64, 'base64'));
    const probe = probeStreams(file);
    const streams = probe.streams.map(({ kind, codec, first, last }) => `${codec},${kind} ${(last - first).toFixed(2)} s`)
      .sort().join(', ');
    console.log(`${name}: recorded ${Buffer.from(recording.base64, 'base64').length} bytes: ${streams}`);
    for (const kind of ['audio', 'video']) {
      const stream = probe.streams.find((candidate) => candidate.kind === kind);
      // recordUntil read 1.5 s of each from the same bytes.
      check(stream && stream.last - stream.first >= 1.5,
        `${name}: the recording has no 1.5 s of ${kind}: streams '${streams}' (${probe.error ?? 'ffprobe read it'})`);
    }
  } finally {
    await browser.close();
  }
}

try {
  await checkRanges();
  for (const name of ['chromium', 'firefox']) {
    try {
      await checkBrowser(name);
    } catch (error) {
      failures.push(`${name}: ${error.stack || error}`);
    }
  }
  try {
    await checkWebKit();
  } catch (error) {
    failures.push(`webkit: ${error.stack || error}`);
  }
} finally {
  await server.close();
  rmSync(work, { recursive: true, force: true });
}

for (const failure of failures) console.log(`FAIL: ${failure}`);
console.log(failures.length === 0 ? 'browser drivers: 1 passed, 0 failed' : 'browser drivers: 0 passed, 1 failed');
process.exit(failures.length === 0 ? 0 : 1);
