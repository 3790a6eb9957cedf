// The npm package in WebKit, Safari's engine (WebKitGTK's MiniBrowser under
// WebKitWebDriver), from the packed tarball as a user installs it. WebKit
// has no JSPI and no private file system, so the package reads Blobs with
// FileReaderSync in its Worker and hands back Blobs in memory. join and
// joinBytes of a short and a long pair, byte for byte the command line's;
// progress rising to 1; abort mid-join and before; and the example page
// (web/example/), whose Record and Stop run with WebKit's mock camera and
// microphone. WebKitGTK's MediaRecorder is unsupported on Linux, so the page's
// two recorders are stand-ins that deliver two recordings made by a browser
// (tests/fixtures/recorded-vp8.webm and recorded-opus.webm) in chunks at
// Stop: the page's live join (which WebKit, without JSPI, makes once the
// recorders stop) joins them as the command line does, and plays.
//
//   node tests/web/webkit_test.mjs TRACKJOIN
//
// Exit status: 0 passed, 1 failed, 77 skipped (WebKit is not installed; on
// CI, where CI=true, that is a failure instead).
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, missingBrowser, startStaticServer } from '../browser/browsers.mjs';
import { abortCases } from './support/abort_cases.mjs';
import { makePackageSite, root, run, sha256 } from './support/package_site.mjs';

const [tool] = process.argv.slice(2);
if (!tool) {
  console.error('usage: node webkit_test.mjs TRACKJOIN');
  process.exit(1);
}
const onCi = process.env.CI === 'true';
const missing = missingBrowser('webkit');
if (missing) {
  console.log(`${onCi ? 'FAIL' : 'SKIP'}: webkit: ${missing}`);
  process.exit(onCi ? 1 : 77);
}

const work = mkdtempSync(join(tmpdir(), 'trackjoin-webkit-test-'));
const { site, expected } = makePackageSite(work, tool, { long: true });
const fixtures = join(root, 'tests', 'fixtures');
run(tool, [join(fixtures, 'recorded-vp8.webm'), join(fixtures, 'recorded-opus.webm'), join(work, 'recorded.webm')]);
expected.recorded = sha256(readFileSync(join(work, 'recorded.webm')));

const failures = [];
const check = (condition, what) => { if (!condition) failures.push(what); };

// In the package's page: the joins, each reported as plain data.
const joins = (page) => page.evaluate(async () => {
  const { join, joinBytes } = await import('/node_modules/trackjoin/src/browser.js');
  const media = async (name) => (await fetch(`/media/${name}.webm`)).blob();
  const digest = async (bytes) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))]
    .map((byte) => byte.toString(16).padStart(2, '0')).join('');
  const [shortVideo, shortAudio, longVideo, longAudio] = await Promise.all(
    ['short-video', 'short-audio', 'long-video', 'long-audio'].map(media));
  const blob = async (joined) => ({ isBlob: joined instanceof Blob, type: joined.type, digest: await digest(await joined.arrayBuffer()) });
  const bytes = async (joined) => ({ isUint8Array: joined instanceof Uint8Array, digest: await digest(joined) });
  const fractions = [];
  const named = await join(longVideo, longAudio, { name: 'joined.webm', onProgress: (fraction) => fractions.push(fraction) });
  return {
    engine: { jspi: typeof WebAssembly.Suspending === 'function', privateFiles: typeof navigator.storage?.getDirectory === 'function' },
    short: await blob(await join(shortVideo, shortAudio)),
    long: { ...await blob(named), isFile: named instanceof File, name: named.name, fractions },
    shortBytes: await bytes(await joinBytes(new Uint8Array(await shortVideo.arrayBuffer()), await shortAudio.arrayBuffer())),
    longBytes: await bytes(await joinBytes(await longVideo.arrayBuffer(), new Uint8Array(await longAudio.arrayBuffer()))),
    workersStarted: window.workersStarted,
  };
});

// In the package's page: an abort mid-join and one before, then a join.
const aborts = (page) => page.evaluate(abortCases, 'long');

// In the example page, once loaded: the recorders' stand-ins, Record, Stop,
// the join it offers, and its playback. Each wait is for an event, bounded.
const examplePage = (page) => page.evaluate(async () => {
  const pageErrors = [];
  window.addEventListener('error', (event) => pageErrors.push(event.message));
  window.addEventListener('unhandledrejection', (event) => pageErrors.push(String(event.reason?.message ?? event.reason)));
  const element = (id) => document.getElementById(id);
  const statusBecomes = (pattern) => new Promise((resolve, reject) => {
    const status = element('status');
    const observer = new MutationObserver(() => settle());
    const timer = setTimeout(() => {
      observer.disconnect();
      reject(new Error(`the status is still '${status.textContent}' after 120 s`));
    }, 120000);
    const settle = () => {
      if (!pattern.test(status.textContent)) return;
      observer.disconnect();
      clearTimeout(timer);
      resolve(status.textContent);
    };
    observer.observe(status, { childList: true, characterData: true, subtree: true });
    settle();
  });
  const mediaEvent = (media, name, ready) => new Promise((resolve, reject) => {
    if (ready()) {
      resolve();
      return;
    }
    const timer = setTimeout(() => reject(new Error(`no ${name} within 120 s`)), 120000);
    media.addEventListener(name, function listener() {
      if (!ready()) return;
      media.removeEventListener(name, listener);
      clearTimeout(timer);
      resolve();
    });
    media.addEventListener('error', () => { clearTimeout(timer); reject(new Error(`media error ${media.error?.code}`)); }, { once: true });
  });

  // The module script ran (its import of the package included) if it set
  // the buttons' handlers.
  const scriptRan = typeof element('record').onclick === 'function' && typeof element('stop').onclick === 'function';
  const recordings = {
    'video/webm;codecs=vp8': await (await fetch('/fixtures/recorded-vp8.webm')).blob(),
    'audio/webm;codecs=opus': await (await fetch('/fixtures/recorded-opus.webm')).blob(),
  };
  // The live join lines the two recorders up by when the page called their
  // start(), read from performance.now() on the way in, so its bytes are the
  // command line's at that gap: the clock's last reading before each
  // stand-in starts is that call's. Two calls in a row can straddle a tick of
  // a coarse clock, or a pause of a loaded machine.
  const clock = performance.now.bind(performance);
  let lastReading = 0;
  performance.now = () => (lastReading = clock());
  const startedAt = {};
  // Stand-ins that deliver the recording of their type at stop()
  // (tests/browser/stand_in_recorders.js), each noting the clock's reading
  // as it starts.
  await new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = '/test-tools/stand_in_recorders.js';
    script.onload = resolve;
    script.onerror = () => reject(new Error('stand_in_recorders.js did not load'));
    document.head.append(script);
  });
  window.useStandInRecorders(recordings);
  const StandIn = window.MediaRecorder;
  window.MediaRecorder = class extends StandIn {
    start() {
      startedAt[this.mimeType] = lastReading;
      super.start();
    }
  };
  element('record').click();
  const recording = await statusBecomes(/^(Recording|Cannot)/);
  const recorded = window.standInsMade;
  if (recording !== 'Recording…') return { scriptRan, status: recording, recorded, pageErrors };
  element('stop').click();
  const status = await statusBecomes(/^(Joined|The join failed)/);
  const download = element('download');
  const offered = download.hidden ? null : await (await fetch(download.href)).arrayBuffer();
  const player = element('player');
  player.muted = true;
  await mediaEvent(player, 'loadedmetadata', () => player.readyState >= 1);
  const played = { duration: player.duration, width: player.videoWidth, height: player.videoHeight };
  await player.play();
  await mediaEvent(player, 'timeupdate', () => player.currentTime >= 0.5);
  played.playedTo = player.currentTime;
  player.pause();
  const digest = offered && [...new Uint8Array(await crypto.subtle.digest('SHA-256', offered))]
    .map((byte) => byte.toString(16).padStart(2, '0')).join('');
  const startGap = startedAt['audio/webm;codecs=opus'] - startedAt['video/webm;codecs=vp8'];
  return { scriptRan, status, recorded, startGap, downloadHref: download.href, digest, played, pageErrors };
});

const server = await startStaticServer({
  '/': site, '/web/': join(root, 'web'), '/fixtures/': fixtures, '/test-tools/': join(root, 'tests', 'browser'),
});
let browser;
try {
  // Mock capture devices stand in for a camera and a microphone; automation
  // grants the page their use.
  browser = await launchBrowser('webkit', { extraArgs: ['--enable-mock-capture-devices=true'] });
  const page = await browser.newPage();
  await page.goto(server.url('index.html'));
  const result = await joins(page);
  const { engine } = result;
  check(!engine.jspi && !engine.privateFiles,
    `this WebKit has ${JSON.stringify(engine)}: the test no longer covers the FileReaderSync and Blob paths`);
  for (const pair of ['short', 'long']) {
    const joined = result[pair];
    check(joined.isBlob && joined.type === 'video/webm', `join of the ${pair} pair: not a video/webm Blob: ${JSON.stringify(joined)}`);
    check(joined.digest === expected[pair], `join of the ${pair} pair differs from the command line's`);
    const bytes = result[`${pair}Bytes`];
    check(bytes.isUint8Array, `joinBytes of the ${pair} pair did not give a Uint8Array`);
    check(bytes.digest === expected[pair], `joinBytes of the ${pair} pair differs from the command line's`);
  }
  const { long } = result;
  check(long.isFile && long.name === 'joined.webm', `the named join is not a File joined.webm: ${JSON.stringify(long)}`);
  const { fractions } = long;
  check(fractions.length >= 2 && fractions.at(-1) === 1 &&
    fractions.every((f, i) => f >= 0 && f <= 1 && (i === 0 || f > fractions[i - 1])),
  `progress is not increasing to 1: ${fractions.join(' ')}`);
  check(result.workersStarted >= 1, 'the joins started no Worker');

  const aborted = await aborts(page);
  const { midJoin, before } = aborted;
  check(midJoin.isDOMException && midJoin.name === 'AbortError' && midJoin.abortedAt < 1,
    `the join aborted mid-way: ${JSON.stringify(midJoin)}`);
  check(aborted.afterAbort === expected.long, 'the join after an abort differs from the command line\'s');
  check(before.isDOMException && before.name === 'AbortError' && before.workersStarted === 0,
    `a join with an aborted signal: ${JSON.stringify(before)}`);
  console.log(`webkit ${browser.version}: join and joinBytes as the command line, ${fractions.length} progress reports, ` +
    `aborted at ${midJoin.abortedAt?.toFixed(3)}`);

  const example = await browser.newPage();
  await example.goto(server.url('web/example/index.html'));
  const shown = await examplePage(example);
  check(shown.scriptRan, 'the example page\'s script did not set its buttons up');
  check(shown.status.startsWith('Joined'), `the example page says: ${shown.status}`);
  check(shown.recorded.map(({ mimeType, tracks }) => `${mimeType}:${tracks.join()}`).join(' ') ===
    'video/webm;codecs=vp8:video audio/webm;codecs=opus:audio',
  `the page's recorders got ${JSON.stringify(shown.recorded)}`);
  // Recorders keep whole milliseconds, and so does the gap between them.
  const audioOffset = Math.round(shown.startGap);
  check(Number.isInteger(audioOffset) && audioOffset >= 0, `the stand-ins started ${shown.startGap} ms apart`);
  if (audioOffset > 0) {
    run(tool, [`--audio-offset=${audioOffset}`, join(fixtures, 'recorded-vp8.webm'), join(fixtures, 'recorded-opus.webm'),
      join(work, 'recorded-apart.webm')]);
    expected.recorded = sha256(readFileSync(join(work, 'recorded-apart.webm')));
  }
  check(shown.downloadHref?.startsWith('blob:') && shown.digest === expected.recorded,
    `the example page's join differs from the command line's at --audio-offset=${audioOffset}`);
  const { played } = shown;
  if (played) {
    check(Number.isFinite(played.duration) && played.duration > 1.5, `the join's duration is ${played.duration}`);
    check(played.width > 0 && played.height > 0, `the join's picture is ${played.width}x${played.height}`);
    check(played.playedTo >= 0.5, `playback stopped at ${played.playedTo}`);
  }
  check(shown.pageErrors.length === 0, `page errors: ${shown.pageErrors.join('; ')}`);
  console.log(`webkit example page: ${shown.status} Played to ${played?.playedTo.toFixed(2)} s of ${played?.duration.toFixed(2)} s.`);
  await example.close();
} catch (error) {
  failures.push(error.stack ?? String(error));
} finally {
  if (browser) await browser.close();
  await server.close();
  rmSync(work, { recursive: true, force: true });
}
for (const failure of failures) console.log(`FAIL: ${failure}`);
console.log(`web package in webkit: ${failures.length ? 0 : 1} passed, ${failures.length ? 1 : 0} failed`);
process.exit(failures.length ? 1 : 0);
