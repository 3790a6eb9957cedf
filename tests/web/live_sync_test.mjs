// Live joins in sync, in Chromium and Firefox ESR, from the packed package:
// a page whose canvas turns white and whose tone starts at the same instants
// (support/flash_and_beep.js) is recorded by one MediaRecorder of both
// tracks, the browser's own sync, and by a video and an audio recorder handed
// to joinLive, started together, the audio 700 ms after the video, and the
// video 700 ms after the audio. Each recorder's times begin at its own start,
// so without the measured offset the later one would be off by the gap. The
// tone's onset against the white frame (support/sync_check.mjs, ffmpeg as the
// witness) must come out in the live join as in the one-recorder file:
// within a frame (33 ms) in Firefox; in Chromium within 90 ms, as its own
// one-recorder file puts the audio some 40 ms later than the page played it
// (measured on the capture clock), while the join keeps to the page. The
// live join is also the command line's join of the same chunks at the
// offset it applied.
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

// How far each browser's live join may be from its one-recorder file.
const kTolerance = { chromium: 90, firefox: 33 };
// The recorder that starts later, and by how much (ms): the gap is the
// thing measured, so it is made with a timer, and what it came to is read
// from the offset applied.
const kStarts = [{ later: null, gap: 0 }, { later: 'audio', gap: 700 }, { later: 'video', gap: 700 }];

// In the page: records ~6 s of flashes and tones, and returns the one
// recorder's file, the live join, its chunks and the offset it applied.
function recordInSync(page, { later, gap }) {
  return page.evaluate(async (later, gap) => {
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
    const joined = joinLive(recorders.video, recorders.audio, { onAudioOffset: (offset) => applied.push(offset) });
    const stopped = Object.values(recorders).map((recorder) =>
      new Promise((resolve) => recorder.addEventListener('stop', resolve, { once: true })));
    const first = later === 'video' ? ['both', 'audio'] : later === 'audio' ? ['both', 'video'] : ['both', 'video', 'audio'];
    for (const kind of first) recorders[kind].start(1000);
    if (later) {
      await new Promise((resolve) => setTimeout(resolve, gap));
      recorders[later].start(1000);
    }
    await Promise.all(Object.values(watched).map((recording) => recording.holds(6)));
    for (const recorder of Object.values(recorders)) recorder.stop();
    await Promise.all(stopped);
    source.stop();
    const live = await joined;
    return {
      applied,
      both: await base64(new Blob(watched.both.chunks)),
      live: await base64(live),
      video: await base64(new Blob(watched.video.chunks)),
      audio: await base64(new Blob(watched.audio.chunks)),
    };
  }, later, gap);
}

const status = await inEachBrowser('live joins in sync', async (browser, name, check) => {
  for (const starts of kStarts) {
    const what = starts.later ? `the ${starts.later} recorder ${starts.gap} ms later` : 'recorders started together';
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
    const expectedGap = starts.later === 'audio' ? starts.gap : starts.later === 'video' ? -starts.gap : 0;
    check(Math.abs(applied - expectedGap) < 150, `${what}: the join applied ${applied} ms`);
    const native = spawnSync(tool, [`--audio-offset=${applied}`, `${prefix}-video.webm`, `${prefix}-audio.webm`,
      `${prefix}-native.webm`], { encoding: 'utf8' });
    check(native.status === 0 && sha256(readFileSync(`${prefix}-native.webm`)) === sha256(readFileSync(`${prefix}-live.webm`)),
      `${what}: the live join is not the command line's join of its chunks at ${applied} ms (${native.stdout})`);

    const own = measureSync(`${prefix}-both.webm`);
    const live = measureSync(`${prefix}-live.webm`);
    const apart = live.offsetMs - own.offsetMs;
    check(Math.abs(apart) <= kTolerance[name],
      `${what}: the live join's tone is ${live.offsetMs.toFixed(1)} ms from its flash, the one recorder's ` +
      `${own.offsetMs.toFixed(1)} ms: ${apart.toFixed(1)} ms apart`);
    console.log(`${name} ${browser.version}: ${what}: applied ${applied.toFixed(1)} ms; tone after flash: ` +
      `one recorder ${own.offsetMs.toFixed(1)} ms, live join ${live.offsetMs.toFixed(1)} ms (${apart.toFixed(1)} apart)`);
  }
}, { launchBrowser, missingBrowser });

rmSync(work, { recursive: true, force: true });
await server.close();
process.exit(status);
