// The package's options and its Workers in real browsers, Chromium and
// Firefox ESR, from the packed tarball as a user installs it: progress, a
// named File, abort (mid-join and before), two joins side by side, an audio
// offset, and the errors of assets that do not load. Every join is compared
// with the command line's, byte for byte.
//
//   node tests/web/browser_options_test.mjs TRACKJOIN
//
// Exit status: 0 passed, 1 failed, 77 skipped (no browser; on CI, where
// CI=true, a missing browser is a failure instead).
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, missingBrowser, startStaticServer } from '../browser/browsers.mjs';
import { abortCases } from './support/abort_cases.mjs';
import { inEachBrowser, makePackageSite, sha256 } from './support/package_site.mjs';

const [tool] = process.argv.slice(2);
if (!tool) {
  console.error('usage: node browser_options_test.mjs TRACKJOIN');
  process.exit(1);
}
const work = mkdtempSync(join(tmpdir(), 'trackjoin-options-'));
const { site, expected } = makePackageSite(work, tool, { long: true });

// In the page: every case, each reported as plain data.
function cases(page) {
  return page.evaluate(async () => {
    const { join, joinBytes, joinToFile, TrackjoinError } = await import('/node_modules/trackjoin/src/browser.js');
    const media = async (name) => (await fetch(`/media/${name}.webm`)).blob();
    const digest = async (blob) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', await blob.arrayBuffer()))]
      .map((byte) => byte.toString(16).padStart(2, '0')).join('');
    const failure = (error) => ({ name: error?.name, code: error?.code, message: error?.message,
      isDOMException: error instanceof DOMException, isTrackjoinError: error instanceof TrackjoinError });
    const [shortVideo, shortAudio, longVideo, longAudio] = await Promise.all(
      ['short-video', 'short-audio', 'long-video', 'long-audio'].map(media));
    const result = {};

    const fractions = [];
    const named = await join(longVideo, longAudio, { name: 'joined.webm', onProgress: (f) => fractions.push(f) });
    result.progress = { fractions, isFile: named instanceof File, name: named.name, type: named.type,
      digest: await digest(named) };

    const finished = [];
    const long = join(longVideo, longAudio).then(async (blob) => { finished.push('long'); return digest(blob); });
    const short = joinBytes(await shortVideo.arrayBuffer(), await shortAudio.arrayBuffer())
      .then(async (bytes) => { finished.push('short'); return digest(new Blob([bytes])); });
    result.sideBySide = { finished, long: await long, short: await short };

    for (const [what, options] of [['wasm', { wasmURL: '/missing/trackjoin.wasm' }],
      ['worker', { workerURL: '/missing/worker.js' }]]) {
      try {
        await join(shortVideo, shortAudio, options);
        result[`missing ${what}`] = { resolved: true };
      } catch (error) {
        result[`missing ${what}`] = failure(error);
      }
    }
    result.afterMissing = await digest(await join(shortVideo, shortAudio));

    const root = await navigator.storage.getDirectory();
    const handle = await root.getFileHandle('offset.webm', { create: true });
    await joinToFile(shortVideo, shortAudio, handle, { audioOffset: 500 });
    result.offsets = {
      'join -120.5': await digest(await join(shortVideo, shortAudio, { audioOffset: -120.5 })),
      'joinBytes 500': await digest(new Blob([await joinBytes(shortVideo, shortAudio, { audioOffset: 500 })])),
      'joinToFile 500': await digest(await handle.getFile()),
    };
    await root.removeEntry('offset.webm');
    return result;
  });
}

// The command line's joins of the short pair at an audio offset.
const offsetJoins = Object.fromEntries(['500', '-120.5'].map((audioOffset) => {
  const out = join(work, 'offset.webm');
  const ran = spawnSync(tool, [`--audio-offset=${audioOffset}`, join(site, 'media', 'short-video.webm'),
    join(site, 'media', 'short-audio.webm'), out]);
  if (ran.status !== 0) throw new Error(`the command line failed at ${audioOffset} ms: ${ran.stdout}`);
  return [audioOffset, sha256(readFileSync(out))];
}));

const server = await startStaticServer(site);
const status = await inEachBrowser('web package options in browsers', async (browser, name, check) => {
  const page = await browser.newPage();
  const logged = [];
  page.on('console', (message) => {
    if (['error', 'warn', 'warning'].includes(message.type())) logged.push(message.text());
  });
  await page.goto(server.url('index.html'));
  const result = await cases(page);
  const { progress } = result;
  check(progress.digest === expected.long, 'the long join differs from the command line\'s');
  check(progress.isFile && progress.name === 'joined.webm' && progress.type === 'video/webm',
    `the named join is not a File joined.webm of video/webm: ${JSON.stringify(progress)}`);
  const { fractions } = progress;
  check(fractions.length >= 2 && fractions.at(-1) === 1 &&
    fractions.every((f, i) => f >= 0 && f <= 1 && (i === 0 || f > fractions[i - 1])),
  `progress is not increasing to 1: ${fractions.join(' ')}`);
  const aborts = await page.evaluate(abortCases, 'short');
  check(aborts.midJoin.isDOMException && aborts.midJoin.name === 'AbortError' && aborts.midJoin.abortedAt < 1,
    `the aborted join: ${JSON.stringify(aborts.midJoin)}`);
  check(aborts.afterAbort === expected.short, 'the join after an abort differs from the command line\'s');
  check(aborts.before.name === 'AbortError' && aborts.before.workersStarted === 0,
    `an aborted signal: ${JSON.stringify(aborts.before)}`);
  const { sideBySide } = result;
  check(sideBySide.finished.join() === 'short,long', `joins ended in the order ${sideBySide.finished.join()}`);
  check(sideBySide.long === expected.long && sideBySide.short === expected.short,
    'a join run beside another differs from the command line\'s');
  for (const [what, url] of [['wasm', '/missing/trackjoin.wasm'], ['worker', '/missing/worker.js']]) {
    const error = result[`missing ${what}`];
    check(error.isTrackjoinError && error.code === 'LOAD_FAILED' && error.message.includes(url) &&
      error.message.includes('404'), `a missing ${what}: ${JSON.stringify(error)}`);
  }
  check(result.afterMissing === expected.short, 'the join after a failed load differs from the command line\'s');
  for (const [call, joined] of Object.entries(result.offsets)) {
    const audioOffset = call.split(' ')[1];
    check(joined === offsetJoins[audioOffset] && joined !== expected.short,
      `${call}: not the command line's join at --audio-offset=${audioOffset}`);
  }
  // The browser's own report of the missing files' 404s is expected; the
  // package itself logs nothing.
  const unexpected = logged.filter((text) => !/404|Not Found|missing\/worker\.js|Failed to load/.test(text));
  check(unexpected.length === 0, `the console said: ${unexpected.join(' | ')}`);
  console.log(`${name} ${browser.version}: ${fractions.length} progress reports, aborted at ` +
    `${aborts.midJoin.abortedAt?.toFixed(3)}, ended ${sideBySide.finished.join(' then ')}`);
}, { launchBrowser, missingBrowser });
await server.close();
rmSync(work, { recursive: true, force: true });
process.exit(status);
