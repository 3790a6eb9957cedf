// Live joins in sync, in Chromium and Firefox ESR, from the packed package:
// a page whose canvas turns white and whose tone starts at the same instants
// (support/flash_and_beep.js) is recorded by a video and an audio recorder
// handed to joinLive, started together, the audio 700 ms after the video,
// and the video 700 ms after the audio, and beside them by one
// MediaRecorder of both tracks, the browser's own sync. Each recorder's
// times begin at its own start, so without the measured offset the later
// one would be off by the gap. ffmpeg (support/sync_check.mjs) reads how far
// each tone comes after its white frame, in the live join and in the one
// recorder's file, flash by flash (the same flash and tone in both: so the
// page's own timing, which a loaded machine delays, drops out, and so does
// a jump in the middle of one browser recording, past the median).
// Each recording sees a flash on the first frame it captures after it, so
// each file's flash times are good to a frame (33 ms), and more so on a
// loaded machine, where Firefox drops frames. The target is a frame; a
// frame more is the measure's own grain:
// - Firefox: the live join is within two frames (66 ms) of the one recorder
//   (measured here: -7 to +25 ms);
// - Chromium: its one-recorder file puts the audio some 35 ms later than the
//   page played it (measured on the capture clock), which the live join
//   does not copy: the join may come up to 100 ms earlier than that file
//   (measured: -25 to -40 ms), and no more than 66 ms later.
// With alignStarts false the join measures nothing, and comes out as far
// off as its recorders started apart. The live join is also the command
// line's join of the same chunks at the offset it applied.
//
//   node tests/web/live_sync_test.mjs TRACKJOIN
//
// Exit status: 0 passed, 1 failed, 77 skipped (no browser; on CI, a missing
// browser is a failure instead).
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { addRecordedMedia, launchBrowser, missingBrowser, startStaticServer } from '../browser/browsers.mjs';
import { inEachBrowser, makePackageSite, root, sha256 } from './support/package_site.mjs';
import { measureSync } from './support/sync_check.mjs';

const [tool] = process.argv.slice(2);
if (!tool) {
  console.error('usage: node live_sync_test.mjs TRACKJOIN');
  process.exit(1);
}

const work = mkdtempSync(join(tmpdir(), 'trackjoin-live-sync-'));
// The page's media, and base64() to hand recordings back (page_media.js).
const pageScript = (name) => readFileSync(join(root, 'tests', 'web', 'support', name), 'utf8');
const { site } = makePackageSite(work, tool,
  { files: { 'flash_and_beep.js': pageScript('flash_and_beep.js'), 'media.js': pageScript('page_media.js') } });
const server = await startStaticServer(site);

const kFrameMs = 33;
// How much earlier than the one recorder's file each browser's live join may
// put the audio, and how much later.
const kAllowed = { firefox: { earlier: 2 * kFrameMs, later: 2 * kFrameMs }, chromium: { earlier: 100, later: 2 * kFrameMs } };

// The median of (the live join's flash-to-tone time - the one recorder's),
// over the flashes both hold (ms), and how many they are.
function apartFlashByFlash(live, own) {
  const differences = live.pairs.flatMap((pair) => {
    const same = own.pairs.find((other) => Math.abs(other.flash - pair.flash) < 0.5);
    return same ? [pair.offsetMs - same.offsetMs] : [];
  }).sort((a, b) => a - b);
  const middle = differences.length >> 1;
  const median = differences.length % 2 ? differences[middle] : (differences[middle - 1] + differences[middle]) / 2;
  return { median, flashes: differences.length, differences };
}

// The recorder that starts later, and by how much (ms): the gap is the
// thing measured, so it is made with a timer, and what it came to on this
// machine is read in the page, by its start() calls.
// With alignStarts false the join measures nothing: that recording is as
// far out of sync as its recorders' starts are apart.
const kStarts = [{ later: null, gap: 0 }, { later: 'audio', gap: 700 }, { later: 'video', gap: 700 },
  { later: 'audio', gap: 700, alignStarts: false }];

// In the page: records 8 s of flashes and tones (4 of each), and returns the one
// recorder's file, the live join, its chunks and the offset it applied.
function recordInSync(page, { later, gap, alignStarts = true }) {
  return page.evaluate(async (later, gap, alignStarts) => {
    const { joinLive } = await import('/node_modules/trackjoin/src/browser.js');
    // At the browser's own rate: Firefox records a context forced to
    // another rate at its own, and drifts.
    const source = await startFlashAndBeep({ sampleRate: null });
    const recorders = {
      both: new MediaRecorder(source.both, { mimeType: 'video/webm;codecs=vp8,opus' }),
      video: new MediaRecorder(source.video, { mimeType: 'video/webm;codecs=vp8' }),
      audio: new MediaRecorder(source.sound, { mimeType: 'audio/webm;codecs=opus' }),
    };
    const watched = Object.fromEntries(Object.entries(recorders).map(([kind, recorder]) =>
      [kind, recordings.find((recording) => recording.recorder === recorder)]));
    const applied = [];
    const joined = joinLive(recorders.video, recorders.audio,
      { alignStarts, onAudioOffset: (offset) => applied.push(offset) });
    const stopped = Object.values(recorders).map((recorder) =>
      new Promise((resolve) => recorder.addEventListener('stop', resolve, { once: true })));
    const first = later === 'video' ? ['both', 'audio'] : later === 'audio' ? ['both', 'video'] : ['both', 'video', 'audio'];
    const calledAt = {};
    const start = (kind) => {
      calledAt[kind] = performance.now();
      recorders[kind].start(1000);
    };
    first.forEach(start);
    if (later) {
      await new Promise((resolve) => setTimeout(resolve, gap));
      start(later);
    }
    await Promise.all(Object.values(watched).map((recording) => recording.holds(8)));
    for (const recorder of Object.values(recorders)) recorder.stop();
    await Promise.all(stopped);
    source.stop();
    const live = await joined;
    return {
      applied,
      // The audio recorder's start() after the video's (ms), as it came
      // out on this machine.
      startedApart: calledAt.audio - calledAt.video,
      both: await base64(new Blob(watched.both.chunks)),
      live: await base64(live),
      video: await base64(new Blob(watched.video.chunks)),
      audio: await base64(new Blob(watched.audio.chunks)),
    };
  }, later, gap, alignStarts);
}

const status = await inEachBrowser('live joins in sync', async (browser, name, check) => {
  for (const starts of kStarts) {
    const what = (starts.later ? `the ${starts.later} recorder ${starts.gap} ms later` : 'recorders started together') +
      (starts.alignStarts === false ? ', not aligned' : '');
    const aligned = starts.alignStarts !== false;
    const tab = await browser.newPage();
    await addRecordedMedia(tab);
    await tab.goto(server.url('index.html'));
    await tab.addScriptTag({ url: '/flash_and_beep.js' });
    await tab.addScriptTag({ url: '/media.js' });
    const result = await recordInSync(tab, starts);
    await tab.close();
    const prefix = join(work, `${name}-${starts.later ?? 'together'}`);
    for (const kind of ['both', 'live', 'video', 'audio']) writeFileSync(`${prefix}-${kind}.webm`, Buffer.from(result[kind], 'base64'));

    check(result.applied.length === 1, `${what}: offsets applied ${JSON.stringify(result.applied)}`);
    const [applied] = result.applied;
    const gap = result.startedApart;
    check(aligned ? Math.abs(applied - gap) < 3 : applied === 0,
      `${what}: the join applied ${applied} ms; the recorders were started ${gap} ms apart`);
    const native = spawnSync(tool, [`--audio-offset=${applied}`, `${prefix}-video.webm`, `${prefix}-audio.webm`,
      `${prefix}-native.webm`], { encoding: 'utf8' });
    check(native.status === 0 && sha256(readFileSync(`${prefix}-native.webm`)) === sha256(readFileSync(`${prefix}-live.webm`)),
      `${what}: the live join is not the command line's join of its chunks at ${applied} ms (${native.stdout})`);

    const own = measureSync(`${prefix}-both.webm`);
    const live = measureSync(`${prefix}-live.webm`);
    const apart = apartFlashByFlash(live, own);
    // Not aligned, the audio's times begin as late as it started: its tones
    // come that much early.
    const expected = aligned ? 0 : -gap;
    const allowed = kAllowed[name];
    check(apart.flashes >= 2 && apart.median >= expected - allowed.earlier && apart.median <= expected + allowed.later,
      `${what}: the live join's tones are ${apart.median?.toFixed(1)} ms from the one recorder's (flash by flash: ` +
      `${JSON.stringify(apart.differences.map((ms) => Math.round(ms)))}), not within -${allowed.earlier} to ` +
      `+${allowed.later} ms of ${expected} ms`);
    console.log(`${name} ${browser.version}: ${what}: applied ${applied.toFixed(1)} ms; tone after flash: live join ` +
      `${live.offsetMs.toFixed(1)} ms, one recorder ${own.offsetMs.toFixed(1)} ms; flash by flash ` +
      `${apart.median.toFixed(1)} ms apart (${apart.flashes} flashes)`);
  }
}, { launchBrowser, missingBrowser });

rmSync(work, { recursive: true, force: true });
await server.close();
process.exit(status);
