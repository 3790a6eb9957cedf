// The lifecycle of a join in the page's Workers, in Chromium and Firefox
// ESR, from the packed package as a user installs it: a join whose Worker
// fails, or whose core traps, settles with ABORTED and leaves nothing
// stored, and the next join is whole; so does a live join whose Worker
// fails. A page's first call of the package, whatever it is, removes what
// ended page loads left in the private file system. (Aborts before and
// during a join: browser_options_test.mjs; live joins that fail:
// live_failures_test.mjs.)
//
//   node tests/web/browser_jobs_test.mjs TRACKJOIN
//
// Exit status: 0 passed, 1 failed, 77 skipped (no browser; on CI, a missing
// browser is a failure instead).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, missingBrowser, startStaticServer } from '../browser/browsers.mjs';
import { inEachBrowser, makePackageSite } from './support/package_site.mjs';
import { trappingJoinCore } from './support/trapping_core.mjs';

const [tool] = process.argv.slice(2);
if (!tool) {
  console.error('usage: node browser_jobs_test.mjs TRACKJOIN');
  process.exit(1);
}

const work = mkdtempSync(join(tmpdir(), 'trackjoin-browser-jobs-'));
const { site, expected } = makePackageSite(work, tool, {
  files: {
    // A Worker that starts, then fails on the job it is given.
    'failing-worker.js': "self.onmessage = () => { throw new Error('the Worker failed on purpose'); };\n"
      + "self.postMessage({ type: 'ready' });\n",
  },
});
const server = await startStaticServer(site);
const trappingCore = Buffer.from(trappingJoinCore()).toString('base64');

// In the page: each row's outcome, and the files the package keeps in the
// private file system afterwards (every join's result released).
async function rows(page) {
  return page.evaluate(async (trappingCore) => {
    const trackjoin = await import('/node_modules/trackjoin/src/browser.js');
    const pair = async () => Promise.all(['video', 'audio'].map(async (kind) =>
      new Blob([await (await fetch(`/media/short-${kind}.webm`)).arrayBuffer()])));
    const digest = async (blob) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', await blob.arrayBuffer()))]
      .map((byte) => byte.toString(16).padStart(2, '0')).join('');
    // The files under the package's folders of the private file system.
    const stored = async () => {
      const root = await navigator.storage.getDirectory();
      let files = 0;
      const count = async (folder) => {
        for await (const handle of folder.values()) {
          if (handle.kind === 'file') files += 1;
          else await count(handle);
        }
      };
      for (const name of ['trackjoin', 'trackjoin-recordings']) {
        try {
          await count(await root.getDirectoryHandle(name));
        } catch {
          // Not made.
        }
      }
      return files;
    };
    const outcome = async (joining) => {
      try {
        const result = await joining;
        const whole = await digest(result);
        await trackjoin.release(result);
        return { settled: 'resolved', digest: whole, stored: await stored() };
      } catch (error) {
        return { settled: 'rejected', name: error.name, code: error.code, message: error.message, stored: await stored() };
      }
    };
    const [video, audio] = await pair();
    const core = new WebAssembly.Module(Uint8Array.from(atob(trappingCore), (character) => character.charCodeAt(0)));
    const stream = (blob) => blob.stream();
    return {
      workerFails: await outcome(trackjoin.join(video, audio, { storage: 'opfs', workerURL: '/failing-worker.js' })),
      coreTraps: await outcome(trackjoin.join(video, audio, { storage: 'opfs', wasmModule: core })),
      next: await outcome(trackjoin.join(video, audio, { storage: 'opfs' })),
      liveWorkerFails: await outcome(trackjoin.joinLive(stream(video), stream(audio), { workerURL: '/failing-worker.js' })),
      liveNext: await outcome(trackjoin.joinLive(stream(video), stream(audio))),
    };
  }, trappingCore);
}

const status = await inEachBrowser('joins whose Worker fails or whose core traps', async (browser, name, check) => {
  const page = await browser.newPage();
  await page.goto(server.url('index.html'));
  const results = await rows(page);
  const stopped = (result) => result.settled === 'rejected' && result.name === 'TrackjoinError' &&
    result.code === 'ABORTED' && /^The join stopped: /.test(result.message) && result.stored === 0;
  check(stopped(results.workerFails), `a join whose Worker fails: ${JSON.stringify(results.workerFails)}`);
  check(stopped(results.coreTraps), `a join whose core traps: ${JSON.stringify(results.coreTraps)}`);
  check(stopped(results.liveWorkerFails), `a live join whose Worker fails: ${JSON.stringify(results.liveWorkerFails)}`);
  for (const next of ['next', 'liveNext']) {
    check(results[next].settled === 'resolved' && results[next].digest === expected.short && results[next].stored === 0,
      `the join after them: ${JSON.stringify(results[next])}`);
  }

  await page.close();

  // A page load that ends holding a result in the private file system; the
  // next page load's first call, a listing of unfinished joins, removes it
  // once the ended page has let go of its session.
  const holding = await browser.newPage();
  await holding.goto(server.url('index.html'));
  const held = await holding.evaluate(async () => {
    const { join } = await import('/node_modules/trackjoin/src/browser.js');
    const [video, audio] = await Promise.all(['video', 'audio'].map(async (kind) =>
      new Blob([await (await fetch(`/media/short-${kind}.webm`)).arrayBuffer()])));
    window.kept = await join(video, audio, { storage: 'opfs' });
    const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle('trackjoin');
    return Array.fromAsync(folder.keys());
  });
  await holding.close();
  const next = await browser.newPage();
  await next.goto(server.url('index.html'));
  const after = await next.evaluate(async (ended) => {
    for (const session of ended) await navigator.locks.request(`trackjoin:${session}`, () => {});
    const { unfinishedJoins } = await import('/node_modules/trackjoin/src/browser.js');
    await unfinishedJoins();
    const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle('trackjoin');
    const sessions = [];
    for await (const session of folder.values()) sessions.push(session);
    let files = 0;
    for (const session of sessions) {
      for await (const handle of session.values()) if (handle.kind === 'file') files += 1;
    }
    return files;
  }, held);
  await next.close();
  check(held.length >= 1 && after === 0,
    `an ended page load's result: ${held.length} session folders before, ${after} files after`);
  console.log(`${name}: joins whose Worker fails or whose core traps settle, and leave nothing`);
}, { launchBrowser, missingBrowser });

rmSync(work, { recursive: true, force: true });
await server.close();
process.exit(status);
