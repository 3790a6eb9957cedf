// The npm package in real browsers, Chromium and Firefox ESR: the page
// records a canvas (VP8) and an oscillator (Opus) with two MediaRecorders,
// imports the packed package from a local static server, and joins the two
// Blobs, in the package's Worker. The join must be byte for byte the command
// line's join of the same recordings, and must play in a <video>. A third
// MediaRecorder records both at once, into one file without Duration or
// Cues: makeSeekable must give the command line's join of that file with
// itself, with a duration, Cues on key frames (mkvinfo), every packet as
// recorded (ffprobe's hashes), and a <video> that seeks in it.
//
//   node tests/web/browser_package_test.mjs TRACKJOIN
//
// Exit status: 0 passed, 1 failed, 77 skipped (no browser; on CI, where
// CI=true, a missing browser is a failure instead).
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { addRecordedMedia, launchBrowser, missingBrowser, startStaticServer } from '../browser/browsers.mjs';
import { packetsByKind, probeStreams } from '../browser/probe.mjs';
import { inEachBrowser, makePackageSite, root, sha256 } from './support/package_site.mjs';

const [tool] = process.argv.slice(2);
if (!tool) {
  console.error('usage: node browser_package_test.mjs TRACKJOIN');
  process.exit(1);
}

// The packed package, as a user installs it, and a page that counts the
// Workers it starts.
const work = mkdtempSync(join(tmpdir(), 'trackjoin-web-'));
const media = readFileSync(join(root, 'tests', 'web', 'support', 'page_media.js'), 'utf8');
const { site } = makePackageSite(work, tool, { files: { 'media.js': media } });
const server = await startStaticServer(site);

// In the page: record, join with the package, play the join.
async function recordJoinPlay(page) {
  return page.evaluate(async () => {
    // Until the recording holds 2.5 s of media (recorded_media.js).
    const record = async (stream, mimeType, stopSource) => {
      if (!MediaRecorder.isTypeSupported(mimeType)) throw new Error(`${mimeType} is not supported`);
      const recorded = await recordUntil(stream, 2.5, { mimeType, videoBitsPerSecond: 250000, audioBitsPerSecond: 64000 });
      stopSource();
      return recorded;
    };
    const source = await startMedia();
    const [video, sound, single] = await Promise.all([
      record(source.video, 'video/webm;codecs=vp8', () => {}),
      record(source.sound, 'audio/webm;codecs=opus', () => {}),
      record(source.both, 'video/webm;codecs=vp8,opus', () => {}),
    ]);
    source.stop();

    const { join, joinBytes, makeSeekable } = await import('/node_modules/trackjoin/src/browser.js');
    const joined = await join(video, sound);
    const seekable = await makeSeekable(single);
    // The bytes form, from bytes: the same join, handed back by the Worker.
    const digest = async (bytes) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))].join(',');
    const asBytes = await joinBytes(new Uint8Array(await video.arrayBuffer()), await sound.arrayBuffer());
    const bytesMatch = asBytes instanceof Uint8Array &&
      await digest(asBytes) === await digest(new Uint8Array(await joined.arrayBuffer()));
    const fetchedByPage = performance.getEntriesByType('resource').map((entry) => new URL(entry.name).pathname);
    const { workersStarted } = window;

    // The next |name| event of a <video>, or its error; bounded only against a hang.
    const mediaEvent = (player, name) => new Promise((resolve, reject) => {
      const timeout = setTimeout(() => reject(new Error(`no ${name} within 120 s`)), 120000);
      player.addEventListener(name, () => { clearTimeout(timeout); resolve(); }, { once: true });
      player.addEventListener('error', () => { clearTimeout(timeout); reject(new Error(`media error ${player.error?.code}`)); }, { once: true });
    });
    const element = document.createElement('video');
    element.muted = true;
    document.body.appendChild(element);
    element.src = URL.createObjectURL(joined);
    await mediaEvent(element, 'loadedmetadata');
    const played = { duration: element.duration, width: element.videoWidth, height: element.videoHeight };
    await element.play();
    await playedPast(element, 0.5);
    played.playedTo = element.currentTime;
    element.pause();

    // The one recorder's file seeks once made seekable.
    const seeking = document.createElement('video');
    seeking.muted = true;
    seeking.src = URL.createObjectURL(seekable);
    await mediaEvent(seeking, 'loadedmetadata');
    const seeked = { duration: seeking.duration, target: seeking.duration / 2 };
    seeking.currentTime = seeked.target;
    await mediaEvent(seeking, 'seeked');
    seeked.at = seeking.currentTime;
    seeked.seekableEnd = seeking.seekable.length ? seeking.seekable.end(0) : 0;

    return {
      video: await base64(video),
      audio: await base64(sound),
      joined: await base64(joined),
      single: await base64(single),
      seekable: await base64(seekable),
      seeked,
      type: joined.type,
      bytesMatch,
      fetchedByPage,
      workersStarted,
      played,
    };
  });
}

// The one recorder's file and what makeSeekable made of it. Returns what was
// seen, for the log.
function checkSeekable(name, result, check) {
  const single = join(work, `${name}-single.webm`);
  const seekable = join(work, `${name}-seekable.webm`);
  const native = join(work, `${name}-seekable-native.webm`);
  writeFileSync(single, Buffer.from(result.single, 'base64'));
  writeFileSync(seekable, Buffer.from(result.seekable, 'base64'));
  const run = spawnSync(tool, [single, single, native], { encoding: 'utf8' });
  check(run.status === 0, `the command line failed on the one recorder's file: ${run.stdout}`);
  if (run.status === 0) check(sha256(readFileSync(seekable)) === sha256(readFileSync(native)), 'makeSeekable differs from the command line\'s join of the file with itself');
  const recorded = packetsByKind(single);
  const made = packetsByKind(seekable);
  for (const kind of ['video', 'audio']) {
    check(recorded[kind]?.length > 0 && JSON.stringify(made[kind]) === JSON.stringify(recorded[kind]),
      `makeSeekable's ${kind} packets are not the recording's (${made[kind]?.length} of ${recorded[kind]?.length})`);
  }
  const info = spawnSync('mkvinfo', ['--all', seekable], { encoding: 'utf8' });
  const cuePoints = (info.stdout.match(/Cue point/g) ?? []).length;
  // Each cue points at a key frame of the video: its time is one.
  const keyFrameTimes = new Set(made.video.filter((packet) => packet.split(' ')[1].startsWith('K')).map((packet) => Number(packet.split(' ')[0])));
  const cueTimes = [...info.stdout.matchAll(/Cue time: (\d+):(\d+):([\d.]+)/g)]
    .map(([, hours, minutes, seconds]) => Math.round((Number(hours) * 3600 + Number(minutes) * 60 + Number(seconds)) * 1000));
  check(cueTimes.length === cuePoints && cueTimes.every((time) => keyFrameTimes.has(time)),
    `cue times ${cueTimes.join(' ')} are not all key frames' (${[...keyFrameTimes].join(' ')})`);
  const recordedInfo = spawnSync('mkvinfo', ['--all', single], { encoding: 'utf8' }).stdout;
  check(cuePoints > 0 && !/Cue point/.test(recordedInfo), `cue points: ${cuePoints} made, recorded ${/Cue point/.test(recordedInfo)}`);
  check(/\+ Duration: /.test(info.stdout), 'makeSeekable wrote no Duration');
  const { seeked } = result;
  check(Number.isFinite(seeked.duration) && Math.abs(seeked.at - seeked.target) < 0.5 && seeked.seekableEnd > seeked.target,
    `seeking in the seekable file: ${JSON.stringify(seeked)}`);
  return `${cuePoints} cue points, duration ${seeked.duration.toFixed(2)} s, seeked to ${seeked.at.toFixed(2)} s`;
}

const status = await inEachBrowser('web package in browsers', async (browser, name, check) => {
  const page = await browser.newPage();
  await addRecordedMedia(page);
  await page.goto(server.url('index.html'));
  await page.addScriptTag({ url: '/media.js' });
  const result = await recordJoinPlay(page);
  const video = Buffer.from(result.video, 'base64');
  const audio = Buffer.from(result.audio, 'base64');
  writeFileSync(join(work, `${name}-video.webm`), video);
  writeFileSync(join(work, `${name}-audio.webm`), audio);
  const out = join(work, `${name}-joined.webm`);
  const native = spawnSync(tool, [join(work, `${name}-video.webm`), join(work, `${name}-audio.webm`), out],
    { encoding: 'utf8' });
  check(native.status === 0, `the command line failed on the recordings: ${native.stdout}`);
  if (native.status === 0) {
    check(sha256(Buffer.from(result.joined, 'base64')) === sha256(readFileSync(out)),
      'the package\'s join differs from the command line\'s');
  }
  check(result.type === 'video/webm', `the join's type is '${result.type}'`);
  check(result.bytesMatch, 'joinBytes differs from join');
  // The joins ran in Workers; the core came inside the package's
  // JavaScript, not as a .wasm the page had to find.
  check(result.workersStarted >= 1, 'the page started no Worker');
  check(result.fetchedByPage.includes('/node_modules/trackjoin/src/core_wasm.js'), 'the page did not load the packaged core');
  check(!result.fetchedByPage.includes('/node_modules/trackjoin/src/trackjoin.wasm'), 'the page fetched trackjoin.wasm');
  const { played } = result;
  // The recordings hold 2.5 s or more: more when the machine is loaded.
  const probes = ['video', 'audio'].map((kind) => probeStreams(join(work, `${name}-${kind}.webm`)));
  for (const { error } of probes) check(!error, error);
  const recordedEnd = Math.max(...probes.flatMap(({ streams }) => streams.map((stream) => stream.end)));
  check(Number.isFinite(played.duration) && played.duration > 1.5 && Math.abs(played.duration - recordedEnd) <= 0.5,
    `duration ${played.duration}, the recordings end at ${recordedEnd} s`);
  check(played.width === 320 && played.height === 240, `size ${played.width}x${played.height}`);
  check(played.playedTo >= 0.5, `playback stopped at ${played.playedTo}`);
  const seekable = checkSeekable(name, result, check);
  console.log(`${name} ${browser.version}: recorded ${video.length} + ${audio.length} bytes, joined in the Worker, ` +
    `played to ${played.playedTo.toFixed(2)} s of ${played.duration.toFixed(2)} s (recordings end at ${recordedEnd.toFixed(2)} s); ` +
    `one recorder's ${result.single.length * 3 / 4 | 0} bytes made seekable: ${seekable}`);
}, { launchBrowser, missingBrowser });
await server.close();
rmSync(work, { recursive: true, force: true });
process.exit(status);
