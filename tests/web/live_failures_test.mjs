// Live joins that fail, are aborted or are refused, in real browsers
// (Chromium and Firefox ESR), from the packed package as a user installs it:
// one table of cases (support/live_failures_page.js runs each in the page).
// For each: how the promise settles (its code), what recordings stay stored,
// and what unfinishedJoins() says of them. No row may resolve to a File that
// is not the whole join of the chunks given. Then a tab closed before its
// first chunk leaves nothing for the next page to list.
//
//   node tests/web/live_failures_test.mjs TRACKJOIN
//
// Exit status: 0 passed, 1 failed, 77 skipped (no browser; on CI, a missing
// browser is a failure instead).
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, missingBrowser, startStaticServer } from '../browser/browsers.mjs';
import { inEachBrowser, makePackageSite, root } from './support/package_site.mjs';

const [tool] = process.argv.slice(2);
if (!tool) {
  console.error('usage: node live_failures_test.mjs TRACKJOIN');
  process.exit(1);
}

const work = mkdtempSync(join(tmpdir(), 'trackjoin-live-failures-'));
const support = join(root, 'tests', 'web', 'support');
const { site } = makePackageSite(work, tool, {
  files: {
    'media.js': readFileSync(join(support, 'page_media.js'), 'utf8'),
    'failures.js': readFileSync(join(support, 'live_failures_page.js'), 'utf8'),
  },
});
const server = await startStaticServer({ '/': site, '/fixtures/': join(root, 'tests', 'fixtures') });

const rejected = (name, code) => (outcome) => outcome.settled === 'rejected' && outcome.name === name &&
  (code === undefined || outcome.code === code);
const leftOne = (code) => (outcome) => outcome.left === 1 && outcome.listed.length === 1 &&
  outcome.listed[0].failure?.code === code && outcome.listed[0].size > 0 && outcome.recordingId === outcome.listed[0].id;
const leftNone = (outcome) => outcome.left === 0 && outcome.listed.length === 0;

// { row (of live_failures_page.js), only (browsers, where the others cannot
// make it), expect: [what, check(outcome)] }
const rows = [
  { row: 'a chunk whose read fails',
    expect: [['rejects CHUNK_UNREADABLE', rejected('TrackjoinError', 'CHUNK_UNREADABLE')],
      ['keeps what was stored, listed as failed', leftOne('CHUNK_UNREADABLE')]] },
  { row: 'a stream that fails after its first chunks',
    expect: [['rejects RECORDER_FAILED', (o) => rejected('TrackjoinError', 'RECORDER_FAILED')(o) && /camera unplugged/.test(o.message)],
      ['keeps what was recorded, listed as failed', leftOne('RECORDER_FAILED')]] },
  { row: 'a stream of what is not a chunk',
    expect: [['rejects RECORDER_FAILED', rejected('TrackjoinError', 'RECORDER_FAILED')],
      ['a recording of no bytes is not kept', leftNone]] },
  { row: 'a recording that is not WebM',
    expect: [['rejects VIDEO_NOT_WEBM', rejected('TrackjoinError', 'VIDEO_NOT_WEBM')],
      ['keeps the recording, listed as failed', leftOne('VIDEO_NOT_WEBM')]] },
  { row: 'an abort while it joins',
    expect: [['rejects AbortError', rejected('AbortError')], ['removes the recording', leftNone]] },
  { row: 'an abort before it starts',
    expect: [['rejects AbortError', rejected('AbortError')], ['stores nothing', leftNone]] },
  { row: 'a recorder already recording',
    expect: [['rejects at once with a TypeError', (o) => rejected('TypeError')(o) && /recording already/.test(o.message)],
      ['stores nothing', leftNone]] },
  { row: 'a recorder of MP4', only: ['chromium'],
    expect: [['rejects at once with a TypeError', (o) => rejected('TypeError')(o) && /not WebM or Matroska/.test(o.message)],
      ['stores nothing', leftNone]] },
  { row: 'a recorder given to two live joins',
    expect: [['the second rejects with a TypeError', (o) => rejected('TypeError')(o) && /another live join/.test(o.message)],
      ['the first joins', (o) => o.first === 'resolved'], ['stores nothing', leftNone]] },
  { row: 'a recorder that fails',
    expect: [['rejects RECORDER_FAILED', (o) => rejected('TrackjoinError', 'RECORDER_FAILED')(o) && /camera failed/.test(o.message)],
      ['keeps what was recorded, listed as failed', leftOne('RECORDER_FAILED')]] },
  { row: 'a recorder that fails before it starts',
    expect: [['rejects RECORDER_FAILED', (o) => rejected('TrackjoinError', 'RECORDER_FAILED')(o) && /no microphone/.test(o.message)],
      ['keeps what the other recorded, listed as failed', leftOne('RECORDER_FAILED')]] },
  { row: 'a recorder of Matroska', only: ['chromium'],
    expect: [['resolves to recording.mkv, video/x-matroska, the whole join',
      (o) => o.settled === 'resolved' && o.fileName === 'recording.mkv' && o.fileType === 'video/x-matroska' && o.wholeJoin],
    ['leaves nothing', leftNone]] },
  { row: 'a track that ends while its recorder runs',
    expect: [['resolves to the whole join of what was recorded', (o) => o.settled === 'resolved' && o.wholeJoin],
      ['its progress shows the video stopped while the audio went on',
        (o) => o.recorded?.video > 0 && o.recorded.audio - o.recorded.video >= 0.5],
      ['leaves nothing', leftNone]] },
  { row: 'storage that refuses part-way', only: ['chromium'], quota: 60000,
    expect: [['resolves to the whole join, in memory', (o) => o.settled === 'resolved' && o.wholeJoin],
      ['leaves nothing', leftNone]] },
  { row: 'an entry another call discarded',
    expect: [['finish() of the stale entry rejects RECORDING_GONE', (o) => o.staleFinish === 'TrackjoinError RECORDING_GONE'],
      ['discard() of it resolves false', (o) => o.discardedFresh === true && o.staleDiscard === false],
      ['nothing is left', leftNone]] },
];

// Limits the origin's storage to what it holds now and |more| bytes
// (Chromium's DevTools protocol; Firefox has no such override).
async function limitQuota(page, more) {
  const usage = await page.evaluate(async () => (await navigator.storage.estimate()).usage);
  const session = await page.createCDPSession();
  await session.send('Storage.overrideQuotaForOrigin', { origin: server.origin, quotaSize: usage + more });
  return () => session.send('Storage.overrideQuotaForOrigin', { origin: server.origin });
}

// A tab that closes after it hands its recorders over, before their first
// chunk: its recording holds nothing, and the next page lists nothing.
async function checkClosedBeforeFirstChunk(browser, check) {
  const closing = await browser.newPage();
  await closing.goto(server.url('index.html'));
  await closing.addScriptTag({ url: '/media.js' });
  await closing.evaluate(async () => {
    const { joinLive } = await import('/node_modules/trackjoin/src/browser.js');
    const source = await startMedia();
    joinLive(new MediaRecorder(source.video), new MediaRecorder(source.sound)).catch(() => {});
    // Until its recording's folder is made.
    const root = await navigator.storage.getDirectory();
    for (;;) {
      const folder = await root.getDirectoryHandle('trackjoin-recordings', { create: true });
      const ids = [];
      for await (const id of folder.keys()) ids.push(id);
      if (ids.length) break;
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
  });
  await closing.close();
  const page = await browser.newPage();
  await page.goto(server.url('index.html'));
  const after = await page.evaluate(async () => {
    // Once the closed tab has let go of its recording.
    const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle('trackjoin-recordings');
    for (const id of await Array.fromAsync(folder.keys())) {
      await navigator.locks.request(`trackjoin-recording:${id}`, () => {});
    }
    const { unfinishedJoins } = await import('/node_modules/trackjoin/src/browser.js');
    const listed = (await unfinishedJoins()).length;
    let stored = 0;
    for await (const id of folder.keys()) if (id) stored += 1;
    return { listed, stored };
  });
  await page.close();
  check(after.listed === 0 && after.stored === 0,
    `a tab closed before its first chunk: ${after.listed} listed, ${after.stored} stored`);
}

const status = await inEachBrowser('live joins that fail', async (browser, name, check) => {
  const page = await browser.newPage();
  await page.goto(server.url('index.html'));
  await page.addScriptTag({ url: '/media.js' });
  await page.addScriptTag({ url: '/failures.js' });
  for (const { row, only, quota, expect } of rows) {
    if (only && !only.includes(name)) continue;
    const unlimit = quota ? await limitQuota(page, quota) : null;
    let outcome;
    try {
      outcome = await page.evaluate((row) => window.failureRows[row](), row);
    } catch (error) {
      throw new Error(`${row}: ${error.message}`, { cause: error });
    }
    await unlimit?.();
    for (const [what, holds] of expect) check(holds(outcome), `${row}: ${what}: ${JSON.stringify(outcome)}`);
    // Whatever else it did, no row resolves short.
    if (outcome.settled === 'resolved' && outcome.wholeJoin !== undefined) {
      check(outcome.wholeJoin, `${row}: resolved to a File that is not the whole join`);
    }
  }
  await page.close();
  await checkClosedBeforeFirstChunk(browser, check);
  console.log(`${name}: ${rows.filter(({ only }) => !only || only.includes(name)).length} rows run`);
}, { launchBrowser, missingBrowser });

rmSync(work, { recursive: true, force: true });
await server.close();
process.exit(status);
