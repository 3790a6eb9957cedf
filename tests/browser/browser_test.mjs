// End to end in a real browser: Chromium's MediaRecorder records a canvas
// animation (VP8 and VP9) and a Web Audio oscillator (Opus) into separate
// files, trackjoin joins each pair, and the joined file must play in a
// <video> element of the same browser: finite duration close to the
// sources', the right size, advancing playback, decoded video and audio, and
// a seek that lands where asked. The bundled samples' join must play too.
//
//   node browser_test.mjs TRACKJOIN SAMPLES_DIR [--keep-recording DIR]
//
// Exit status: 0 passed, 1 failed, 77 skipped (no browser; on CI, where
// CI=true, a browser that cannot start is a failure instead).
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync, copyFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const [tool, samplesDir, keepFlag, keepDir] = process.argv.slice(2);
const executablePath = '/usr/bin/chromium';
const onCi = process.env.CI === 'true';
const recordMs = 3000;
const width = 320;
const height = 240;

function skipOrFail(reason) {
  console.log(`${onCi ? 'FAIL' : 'SKIP'}: ${reason}`);
  process.exit(onCi ? 1 : 77);
}

if (!tool || !samplesDir) {
  console.error('usage: node browser_test.mjs TRACKJOIN SAMPLES_DIR [--keep-recording DIR]');
  process.exit(1);
}
if (!existsSync(executablePath)) skipOrFail(`${executablePath} is not installed`);

const work = mkdtempSync(join(tmpdir(), 'trackjoin-browser-'));
// Serves the work folder on the loopback address only.
const server = createServer((request, response) => {
  const name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname).slice(1);
  if (name === '') {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end('<!doctype html><title>trackjoin</title><body></body>');
    return;
  }
  if (!/^[\w.-]+\.webm$/.test(name) || !existsSync(join(work, name))) {
    response.writeHead(404);
    response.end();
    return;
  }
  const bytes = readFileSync(join(work, name));
  const range = /bytes=(\d+)-(\d*)/.exec(request.headers.range || '');
  if (range) {
    const start = Number(range[1]);
    const end = range[2] ? Number(range[2]) : bytes.length - 1;
    response.writeHead(206, {
      'Content-Type': 'video/webm',
      'Content-Range': `bytes ${start}-${end}/${bytes.length}`,
      'Accept-Ranges': 'bytes',
      'Content-Length': end - start + 1,
    });
    response.end(bytes.subarray(start, end + 1));
    return;
  }
  response.writeHead(200, { 'Content-Type': 'video/webm', 'Accept-Ranges': 'bytes', 'Content-Length': bytes.length });
  response.end(bytes);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

let browser;
try {
  // A fresh, empty profile in the work folder for every run.
  browser = await chromium.launchPersistentContext(join(work, 'profile'), {
    executablePath,
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--disable-quic', '--autoplay-policy=no-user-gesture-required',
    ],
  });
} catch (error) {
  server.close();
  rmSync(work, { recursive: true, force: true });
  skipOrFail(`Chromium did not start: ${error.message.split('\n')[0]}`);
}

const failures = [];
function check(condition, what) {
  if (!condition) failures.push(what);
  return condition;
}

async function record(page, kind, mimeType) {
  const base64 = await page.evaluate(async ({ kind, mimeType, recordMs, width, height }) => {
    let stream;
    let stop = () => {};
    if (kind === 'video') {
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      document.body.appendChild(canvas);
      // Opaque: with alpha, the recorder adds BlockAdditions, which are not
      // carried into the join.
      const context = canvas.getContext('2d', { alpha: false });
      let frame = 0;
      const timer = setInterval(() => {
        frame += 1;
        context.fillStyle = `hsl(${(frame * 7) % 360}, 80%, 50%)`;
        context.fillRect(0, 0, width, height);
        context.fillStyle = '#fff';
        context.fillRect((frame * 5) % width, height / 3, 40, 40);
        context.fillText(String(frame), 10, 20);
      }, 1000 / 30);
      stream = canvas.captureStream(30);
      stop = () => clearInterval(timer);
    } else {
      const audio = new AudioContext({ sampleRate: 48000 });
      await audio.resume();
      const oscillator = audio.createOscillator();
      oscillator.frequency.value = 440;
      const destination = audio.createMediaStreamDestination();
      oscillator.connect(destination);
      oscillator.start();
      stream = destination.stream;
      stop = () => { oscillator.stop(); audio.close(); };
    }
    if (!MediaRecorder.isTypeSupported(mimeType)) throw new Error(`${mimeType} is not supported`);
    const recorder = new MediaRecorder(stream, {
      mimeType, videoBitsPerSecond: 250000, audioBitsPerSecond: 64000,
    });
    const chunks = [];
    recorder.ondataavailable = (event) => chunks.push(event.data);
    const stopped = new Promise((resolve) => { recorder.onstop = resolve; });
    recorder.start(500);
    await new Promise((resolve) => setTimeout(resolve, recordMs));
    recorder.stop();
    await stopped;
    stop();
    const buffer = await new Blob(chunks).arrayBuffer();
    let binary = '';
    const bytes = new Uint8Array(buffer);
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(binary);
  }, { kind, mimeType, recordMs, width, height });
  return Buffer.from(base64, 'base64');
}

async function play(page, name) {
  return page.evaluate(async (url) => {
    const video = document.createElement('video');
    video.muted = true;
    video.preload = 'auto';
    document.body.appendChild(video);
    const event = (name, ms) => new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${name} within ${ms} ms`)), ms);
      video.addEventListener(name, () => { clearTimeout(timer); resolve(); }, { once: true });
      video.addEventListener('error', () => { clearTimeout(timer); reject(new Error(`media error ${video.error && video.error.code}`)); }, { once: true });
    });
    video.src = url;
    await event('loadedmetadata', 10000);
    const result = { duration: video.duration, width: video.videoWidth, height: video.videoHeight };
    await video.play();
    const started = performance.now();
    while (video.currentTime < 0.5 && performance.now() - started < 8000) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    result.playedTo = video.currentTime;
    video.pause();
    result.videoBytes = video.webkitVideoDecodedByteCount;
    result.audioBytes = video.webkitAudioDecodedByteCount;
    const middle = result.duration / 2;
    const seeked = event('seeked', 10000);
    video.currentTime = middle;
    await seeked;
    result.seekTarget = middle;
    result.seekedTo = video.currentTime;
    video.remove();
    return result;
  }, `${origin}/${name}`);
}

function join2(video, audio, destination) {
  const run = spawnSync(tool, [join(work, video), join(work, audio), join(work, destination)], { encoding: 'utf8' });
  return check(run.status === 0 && run.stdout === '', `trackjoin ${video} ${audio}: status ${run.status} '${run.stdout}'`);
}

function checkPlayback(name, metrics, expected) {
  console.log(`${name}: ${JSON.stringify(metrics)}`);
  check(Number.isFinite(metrics.duration), `${name}: duration ${metrics.duration} is not finite`);
  check(Math.abs(metrics.duration - expected.duration) <= 0.5,
    `${name}: duration ${metrics.duration} s, sources about ${expected.duration} s`);
  check(metrics.width === expected.width && metrics.height === expected.height,
    `${name}: size ${metrics.width}x${metrics.height}, expected ${expected.width}x${expected.height}`);
  check(metrics.playedTo >= 0.5, `${name}: playback reached only ${metrics.playedTo} s`);
  check(metrics.videoBytes > 0, `${name}: no video decoded`);
  check(metrics.audioBytes > 0, `${name}: no audio decoded`);
  check(Math.abs(metrics.seekedTo - metrics.seekTarget) <= 0.1,
    `${name}: seek to ${metrics.seekTarget} landed at ${metrics.seekedTo}`);
}

try {
  const page = browser.pages()[0] || await browser.newPage();
  page.on('pageerror', (error) => failures.push(`page error: ${error.message}`));
  await page.goto(origin);

  writeFileSync(join(work, 'recorded-opus.webm'), await record(page, 'audio', 'audio/webm;codecs=opus'));
  for (const codec of ['vp8', 'vp9']) {
    const video = `recorded-${codec}.webm`;
    writeFileSync(join(work, video), await record(page, 'video', `video/webm;codecs=${codec}`));
    const joined = `joined-${codec}.webm`;
    if (join2(video, 'recorded-opus.webm', joined)) {
      checkPlayback(joined, await play(page, joined), { duration: recordMs / 1000, width, height });
    }
  }

  copyFileSync(join(samplesDir, 'video.webm'), join(work, 'sample-video.webm'));
  copyFileSync(join(samplesDir, 'audio.webm'), join(work, 'sample-audio.webm'));
  if (join2('sample-video.webm', 'sample-audio.webm', 'joined-samples.webm')) {
    checkPlayback('joined-samples.webm', await play(page, 'joined-samples.webm'), { duration: 4, width: 320, height: 240 });
  }

  if (keepFlag === '--keep-recording' && keepDir) {
    copyFileSync(join(work, 'recorded-vp8.webm'), join(keepDir, 'recorded-vp8.webm'));
    copyFileSync(join(work, 'recorded-opus.webm'), join(keepDir, 'recorded-opus.webm'));
  }
} catch (error) {
  failures.push(`unexpected: ${error.stack || error}`);
} finally {
  await browser.close();
  server.close();
  rmSync(work, { recursive: true, force: true });
}

for (const failure of failures) console.log(`FAIL: ${failure}`);
console.log(failures.length === 0 ? 'browser tests: 1 passed, 0 failed' : `browser tests: 0 passed, 1 failed`);
process.exit(failures.length === 0 ? 0 : 1);
