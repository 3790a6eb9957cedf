// End to end in a real browser: Chromium's MediaRecorder records a canvas
// animation (VP8 and VP9) and a Web Audio oscillator (Opus) into separate
// files, each until its data hold 3 s of media, trackjoin joins each pair, and the joined file must play in a
// <video> element of the same browser: finite duration close to the
// sources', the right size, advancing playback, decoded video and audio, and
// a seek that lands where asked. The bundled samples' join must play too.
// Two more joins: a canvas recorded with transparent areas must show them
// transparent when its join is drawn onto a canvas, and a video whose key
// frames are 50 s apart must decode new frames after a seek between them.
//
//   node browser_test.mjs TRACKJOIN SAMPLES_DIR [--keep-recording DIR]
//
// Exit status: 0 passed, 1 failed, 77 skipped (no browser; on CI, where
// CI=true, a browser that cannot start is a failure instead).
import { spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { addRecordedMedia, launchBrowser, missingBrowser, startStaticServer } from './browsers.mjs';
import { probeStreams } from './probe.mjs';

const [tool, samplesDir, keepFlag, keepDir] = process.argv.slice(2);
const onCi = process.env.CI === 'true';
// Each recording holds this many seconds of media.
const recordSeconds = 3;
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
const missing = missingBrowser('chromium');
if (missing) skipOrFail(missing);

const work = mkdtempSync(join(tmpdir(), 'trackjoin-browser-'));
writeFileSync(join(work, 'index.html'), '<!doctype html><title>trackjoin</title><body></body>');
// Serves the work folder on the loopback address only.
const server = await startStaticServer(work);
const origin = server.origin;

let browser;
try {
  browser = await launchBrowser('chromium');
} catch (error) {
  await server.close();
  rmSync(work, { recursive: true, force: true });
  skipOrFail(`Chromium did not start: ${error.message.split('\n')[0]}`);
}

const failures = [];
function check(condition, what) {
  if (!condition) failures.push(what);
  return condition;
}

async function record(page, kind, mimeType) {
  const base64 = await page.evaluate(async ({ kind, mimeType, recordSeconds, width, height }) => {
    let stream;
    let stop = () => {};
    if (kind === 'video' || kind === 'transparent video') {
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      document.body.appendChild(canvas);
      // A canvas with alpha makes the recorder write AlphaMode and a
      // BlockAdditional on every frame; its left half stays transparent.
      const transparent = kind === 'transparent video';
      const context = canvas.getContext('2d', { alpha: transparent });
      let frame = 0;
      const timer = setInterval(() => {
        frame += 1;
        context.fillStyle = `hsl(${(frame * 7) % 360}, 80%, 50%)`;
        context.fillRect(0, 0, width, height);
        context.fillStyle = '#fff';
        context.fillRect((frame * 5) % width, height / 3, 40, 40);
        context.fillText(String(frame), 10, 20);
        if (transparent) context.clearRect(0, 0, width / 2, height);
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
    const recorded = await recordUntil(stream, recordSeconds, {
      mimeType, videoBitsPerSecond: 250000, audioBitsPerSecond: 64000,
    });
    stop();
    const buffer = await recorded.arrayBuffer();
    let binary = '';
    const bytes = new Uint8Array(buffer);
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(binary);
  }, { kind, mimeType, recordSeconds, width, height });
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
    // The time-outs only bound a player that hangs.
    await event('loadedmetadata', 60000);
    const result = { duration: video.duration, width: video.videoWidth, height: video.videoHeight };
    await video.play();
    await new Promise((resolve) => {
      const timer = setTimeout(resolve, 60000);
      const advanced = () => {
        if (video.currentTime < 0.5) return;
        clearTimeout(timer);
        video.removeEventListener('timeupdate', advanced);
        resolve();
      };
      video.addEventListener('timeupdate', advanced);
      advanced();
    });
    result.playedTo = video.currentTime;
    video.pause();
    result.videoBytes = video.webkitVideoDecodedByteCount;
    result.audioBytes = video.webkitAudioDecodedByteCount;
    const middle = result.duration / 2;
    const seeked = event('seeked', 60000);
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

// Where the later of the sources' streams ends, as ffprobe reads them: a
// recording holds at least recordSeconds, more when the machine is loaded.
function sourcesEnd(...names) {
  const ends = names.flatMap((name) => {
    const { streams, error } = probeStreams(join(work, name));
    check(!error, `${name}: ${error}`);
    return streams.map((stream) => stream.end);
  });
  return Math.max(...ends);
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

// Plays |name| until a frame is shown and draws it onto a canvas: the alpha of a pixel
// in the left half (meant transparent) and in the right half (opaque).
async function alphaOf(page, name) {
  return page.evaluate(async ({ url, width, height }) => {
    const video = document.createElement('video');
    video.muted = true;
    document.body.appendChild(video);
    video.src = url;
    await new Promise((resolve, reject) => {
      video.onloadeddata = resolve;
      video.onerror = () => reject(new Error(`media error ${video.error && video.error.code}`));
    });
    const shown = new Promise((resolve) => video.requestVideoFrameCallback(resolve));
    await video.play();
    await shown;
    video.pause();
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    context.drawImage(video, 0, 0, width, height);
    const left = context.getImageData(width / 4, height - 10, 1, 1).data[3];
    const right = context.getImageData((width * 3) / 4, height - 10, 1, 1).data[3];
    video.remove();
    return { left, right };
  }, { url: `${origin}/${name}`, width, height });
}

// Seeks |name| to |target| s, plays on until three frames of the next 3 s are
// presented or playback leaves those 3 s, and counts the frames presented
// there: a seek that lands on a frame that is not a key frame shows none.
async function framesAfterSeek(page, name, target) {
  return page.evaluate(async ({ url, target }) => {
    const video = document.createElement('video');
    video.muted = true;
    document.body.appendChild(video);
    video.src = url;
    await new Promise((resolve, reject) => {
      video.onloadedmetadata = resolve;
      video.onerror = () => reject(new Error(`media error ${video.error && video.error.code}`));
    });
    const seeked = new Promise((resolve) => { video.onseeked = resolve; });
    video.currentTime = target;
    await seeked;
    const times = [];
    const there = (time) => time >= target - 0.2 && time <= target + 3;
    const played = new Promise((resolve) => {
      const collect = (now, metadata) => {
        times.push(metadata.mediaTime);
        if (times.filter(there).length >= 3) resolve();
        else video.requestVideoFrameCallback(collect);
      };
      video.requestVideoFrameCallback(collect);
      video.addEventListener('timeupdate', () => { if (video.currentTime > target + 3) resolve(); });
      video.addEventListener('ended', resolve);
      setTimeout(resolve, 120000);  // only a player that hangs
    });
    await video.play();
    await played;
    video.pause();
    video.remove();
    return { presented: times.filter(there).length, times: times.slice(0, 5) };
  }, { url: `${origin}/${name}`, target });
}

try {
  const page = await browser.newPage();
  page.on('pageerror', (error) => failures.push(`page error: ${error.message}`));
  await addRecordedMedia(page);
  await page.goto(server.url('index.html'));

  writeFileSync(join(work, 'recorded-opus.webm'), await record(page, 'audio', 'audio/webm;codecs=opus'));
  for (const codec of ['vp8', 'vp9']) {
    const video = `recorded-${codec}.webm`;
    writeFileSync(join(work, video), await record(page, 'video', `video/webm;codecs=${codec}`));
    const joined = `joined-${codec}.webm`;
    if (join2(video, 'recorded-opus.webm', joined)) {
      const duration = sourcesEnd(video, 'recorded-opus.webm');
      checkPlayback(joined, await play(page, joined), { duration, width, height });
    }
  }

  writeFileSync(join(work, 'recorded-alpha.webm'), await record(page, 'transparent video', 'video/webm;codecs=vp8'));
  if (join2('recorded-alpha.webm', 'recorded-opus.webm', 'joined-alpha.webm')) {
    const source = await alphaOf(page, 'recorded-alpha.webm');
    const joined = await alphaOf(page, 'joined-alpha.webm');
    console.log(`alpha: source ${JSON.stringify(source)}, join ${JSON.stringify(joined)}`);
    check(source.left < 16 && source.right > 240, `the recording itself is not transparent on the left: ${JSON.stringify(source)}`);
    check(joined.left < 16 && joined.right > 240, `joined-alpha.webm: left alpha ${joined.left}, right ${joined.right}`);
  }

  // Key frames at 0 and 50 s only, as a WebRTC or screen recorder makes them.
  const sparse = spawnSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i',
    'testsrc2=size=160x120:rate=10:duration=70', '-c:v', 'libvpx', '-g', '100000', '-force_key_frames', '0,50',
    '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '100k', join(work, 'sparse-keys.webm')], { encoding: 'utf8' });
  if (check(sparse.status === 0, `ffmpeg could not make the sparse key frame video: ${sparse.stderr}`)) {
    copyFileSync(join(samplesDir, 'audio.webm'), join(work, 'short-audio.webm'));
    if (join2('sparse-keys.webm', 'short-audio.webm', 'joined-sparse.webm')) {
      const seek = await framesAfterSeek(page, 'joined-sparse.webm', 35);
      console.log(`seek into the key frame gap: ${JSON.stringify(seek)}`);
      check(seek.presented >= 3, `joined-sparse.webm: ${seek.presented} frames presented after a seek to 35 s`);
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
  await server.close();
  rmSync(work, { recursive: true, force: true });
}

for (const failure of failures) console.log(`FAIL: ${failure}`);
console.log(failures.length === 0 ? 'browser tests: 1 passed, 0 failed' : `browser tests: 0 passed, 1 failed`);
process.exit(failures.length === 0 ? 0 : 1);
