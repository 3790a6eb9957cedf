// A page that lives for hours, from the packed tarball: one page load joins
// the long pair (the samples looped, about 150 MB) again and again, keeping
// every fifth result and dropping the others. Passes:
//  - memory (the default): the origin's storage never grows;
//  - 'opfs', each dropped result released: the storage holds no more than
//    the kept results and the join under way;
//  - 'opfs', nothing released (a page that forgets): where the storage runs
//    out, joins go on in memory; the next page load's first join removes
//    what this one left.
// Every join must succeed, byte for byte as the command line; at the end
// every kept result still reads (digest) and plays through an object URL
// (its duration, a seek to its end); releasing them gives the storage back.
// Browsers: Chromium with a quota of about four joins; Chromium incognito,
// which keeps Blobs in memory only (a Blob it has no room for cannot be
// read: the join goes to a private file) and whose private files are in
// memory too, their writes failing without an error (a wrong count) after
// about 1.4 GB; Firefox; and a Firefox private window, which has no private
// file system.
//
//   node tests/web/long_lived_page_test.mjs TRACKJOIN
// Environment: JOINS=N joins a pass (default 10; the long form is 50).
//
// Exit status: 0 passed, 1 failed, 77 skipped (no browser; on CI, where
// CI=true, a failure instead).
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, missingBrowser, startStaticServer } from '../browser/browsers.mjs';
import { makePackageSite } from './support/package_site.mjs';

const [tool] = process.argv.slice(2);
if (!tool) {
  console.error('usage: node long_lived_page_test.mjs TRACKJOIN');
  process.exit(1);
}
const joins = Number(process.env.JOINS || 10);
if (!Number.isInteger(joins) || joins < 5) throw new Error(`JOINS must be a whole number of at least 5, not '${process.env.JOINS}'`);
const onCi = process.env.CI === 'true';

const work = mkdtempSync(join(tmpdir(), 'trackjoin-long-lived-'));
const { site, expected } = makePackageSite(work, tool, { long: true });
const server = await startStaticServer(site);

// The resident memory of a browser's processes, in MiB: Chromium keeps a
// Blob's bytes in its browser process, Firefox in its parent process.
function residentMiB(pid) {
  const tree = new Set([pid]);
  let grew = true;
  const stats = readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map((name) => {
    try {
      const fields = readFileSync(`/proc/${name}/stat`, 'utf8').split(') ')[1].split(' ');
      return { pid: Number(name), parent: Number(fields[1]), pages: Number(fields[21]) };
    } catch {
      return null;
    }
  }).filter(Boolean);
  while (grew) {
    grew = false;
    for (const stat of stats) if (!tree.has(stat.pid) && tree.has(stat.parent)) { tree.add(stat.pid); grew = true; }
  }
  return Math.round(stats.filter((stat) => tree.has(stat.pid)).reduce((sum, stat) => sum + stat.pages, 0) * 4096 / 2 ** 20);
}

// One page load's joins with |storage| (undefined: the default, memory).
// Resolves to what the page saw.
function joinsInOnePage(page, { storage, releaseDropped, count }) {
  return page.evaluate(async ({ storage, releaseDropped, count }) => {
    const { join, release } = await import('/node_modules/trackjoin/src/browser.js');
    const media = async (name) => (await fetch(`/media/${name}.webm`)).blob();
    const digest = async (blob) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', await blob.arrayBuffer()))]
      .map((byte) => byte.toString(16).padStart(2, '0')).join('');
    const usage = async () => (navigator.storage?.estimate ? (await navigator.storage.estimate()).usage : 0);
    const [video, audio] = await Promise.all([media('long-video'), media('long-audio')]);
    const seen = { usageBefore: await usage(), usages: [], digests: [], failures: [], released: [], kept: [] };
    seen.privateFiles = await navigator.storage.getDirectory().then(() => 'yes', (error) => `no (${error.name})`);
    const kept = [];
    for (let i = 0; i < count; ++i) {
      let result;
      try {
        result = await join(video, audio, storage ? { storage } : {});
      } catch (error) {
        seen.failures.push(`join ${i + 1}: ${error.code ?? error.name}: ${error.message}`);
        continue;
      }
      seen.digests.push(await digest(result));
      if ((i + 1) % 5 === 0) kept.push(result);
      else if (releaseDropped) seen.released.push(await release(result));
      result = null;
      seen.usages.push(await usage());
    }
    // The kept results read and play through object URLs.
    for (const result of kept) {
      const url = URL.createObjectURL(result);
      const player = document.createElement('video');
      player.muted = true;
      document.body.append(player);
      const event = (name) => new Promise((resolve, reject) => {
        player.addEventListener(name, resolve, { once: true });
        player.addEventListener('error', () => reject(new Error(`the player failed: ${player.error?.message}`)), { once: true });
      });
      try {
        player.src = url;
        await event('loadedmetadata');
        const duration = player.duration;
        player.currentTime = duration - 1;
        await event('seeked');
        seen.kept.push({ digest: await digest(result), duration, seekedTo: player.currentTime });
      } catch (error) {
        seen.kept.push({ failure: error.message });
      } finally {
        player.remove();
        URL.revokeObjectURL(url);
      }
    }
    seen.usageWithKept = await usage();
    seen.keptReleased = [];
    for (const result of kept) seen.keptReleased.push(await release(result));
    seen.usageAfter = await usage();
    return seen;
  }, { storage, releaseDropped, count });
}

// Every pass releases what it drops, as the README asks (in memory that
// frees nothing, but for a join that memory did not keep, which went to a
// private file), but the one that forgets.
const memory = { title: 'memory', releaseDropped: true };
const released = { title: "'opfs', released", storage: 'opfs', releaseDropped: true };
const forgotten = { title: "'opfs', never released", storage: 'opfs' };
const modes = [
  { browser: 'chromium', title: 'Chromium', smallQuota: true, passes: [memory, released, forgotten] },
  { browser: 'chromium', title: 'Chromium incognito', incognito: true, blobsInMemoryOnly: true, passes: [memory, forgotten] },
  { browser: 'firefox', title: 'Firefox', passes: [memory, released] },
  { browser: 'firefox', title: 'Firefox private', firefoxPrefs: { 'browser.privatebrowsing.autostart': true },
    passes: [released] },
];

const failures = [];
const failedModes = new Set();
let ran = 0;
let skipped = 0;
for (const mode of modes) {
  const missing = missingBrowser(mode.browser);
  if (missing) {
    console.log(`${onCi ? 'FAIL' : 'SKIP'}: ${mode.title}: ${missing}`);
    if (onCi) failures.push(`${mode.title}: ${missing}`);
    else skipped += 1;
    continue;
  }
  const browser = await launchBrowser(mode.browser, { firefoxPrefs: mode.firefoxPrefs });
  ran += 1;
  const fail = (what) => {
    failures.push(`${mode.title} (${browser.version}): ${what}`);
    failedModes.add(mode.title);
  };
  try {
    const context = mode.incognito ? await browser.browser.createBrowserContext() : browser.browser;
    for (const pass of mode.passes) {
      const page = await context.newPage();
      await page.goto(server.url('index.html'));
      const quota = 4 * 160 * 2 ** 20;
      if (mode.smallQuota) {
        const cdp = await page.createCDPSession();
        await cdp.send('Storage.overrideQuotaForOrigin', { origin: server.origin, quotaSize: quota });
      }
      const residentBefore = residentMiB(browser.browser.process().pid);
      const seen = await joinsInOnePage(page, { ...pass, count: joins });
      const residentAfter = residentMiB(browser.browser.process().pid);
      const what = pass.title;
      for (const failure of seen.failures) fail(`${what}: ${failure}`);
      const wrong = seen.digests.filter((digest) => digest !== expected.long).length;
      if (wrong) fail(`${what}: ${wrong} of ${seen.digests.length} joins differ from the command line's`);
      const kept = Math.floor(joins / 5);
      if (seen.kept.length !== kept) fail(`${what}: ${seen.kept.length} kept results played, not ${kept}`);
      for (const [i, result] of seen.kept.entries()) {
        if (result.failure) fail(`${what}: kept result ${i + 1} did not play: ${result.failure}`);
        else if (result.digest !== expected.long) fail(`${what}: kept result ${i + 1} no longer reads as it was joined`);
        else if (!(result.duration > 60 && Math.abs(result.seekedTo - (result.duration - 1)) < 1.5)) {
          fail(`${what}: kept result ${i + 1}: duration ${result.duration}, seeked to ${result.seekedTo}`);
        }
      }
      // What the storage may come to hold beyond what it held before: in
      // memory nothing, but where the browser keeps Blobs in memory only
      // and runs out of room for them (the joins it did not keep go to
      // private files); in released private files the kept results, the
      // join under way and one whose removal may still be under way; in
      // unreleased ones what the quota allows.
      const resultSize = 160 * 2 ** 20;
      const grown = Math.max(...seen.usages, seen.usageWithKept) - seen.usageBefore;
      const inMemoryOnly = pass === memory && !mode.blobsInMemoryOnly;
      const bound = inMemoryOnly ? 16 * 2 ** 20 : pass === forgotten ? (mode.smallQuota ? quota : Infinity) : (kept + 2) * resultSize;
      if (grown > bound) fail(`${what}: the storage grew by ${grown} bytes (bound ${bound}): ${seen.usages.join(' ')}`);
      const releasedFiles = seen.released.filter(Boolean).length + seen.keptReleased.filter(Boolean).length;
      if (inMemoryOnly && releasedFiles) fail(`memory: release() removed ${releasedFiles} files of results held in memory`);
      let left = seen.usageAfter - seen.usageBefore;
      if (pass === forgotten) {
        // What this page load left goes with the next one's first join.
        await page.reload();
        await page.evaluate(async () => {
          const { join } = await import('/node_modules/trackjoin/src/browser.js');
          const media = async (name) => new Uint8Array(await (await fetch(`/media/${name}.webm`)).arrayBuffer());
          await join(await media('short-video'), await media('short-audio'));
        });
        // A folder being removed may vanish while it is listed.
        await page.waitForFunction(async () => {
          try {
            const joins = await (await navigator.storage.getDirectory()).getDirectoryHandle('trackjoin').catch(() => null);
            for await (const folder of joins?.values() ?? []) for await (const _ of folder.values()) return false;
            return true;
          } catch {
            return false;
          }
        }, { timeout: 120000, polling: 100 });
        left = await page.evaluate(async () => (await navigator.storage.estimate()).usage) - seen.usageBefore;
      }
      if (left > 16 * 2 ** 20) fail(`${what}: ${left} bytes still held once every result was released`);
      console.log(`${mode.title}, ${what}: ${joins} joins whole, ${kept} kept played; storage grew at most ` +
        `${(grown / 2 ** 20).toFixed(0)} MiB, ${releasedFiles} private files released; the browser's resident memory ` +
        `${residentBefore} -> ${residentAfter} MiB; private file system: ${seen.privateFiles}`);
      await page.close();
    }
  } catch (error) {
    fail(error.stack ?? String(error));
  } finally {
    await browser.close();
  }
}
await server.close();
rmSync(work, { recursive: true, force: true });
if (failures.length) {
  for (const failure of failures) console.log(`FAIL: ${failure}`);
  console.log(`web package in a long-lived page: ${ran - failedModes.size} passed, ${failedModes.size} failed`);
  process.exit(1);
}
if (skipped === modes.length) process.exit(77);
console.log(`web package in a long-lived page: ${ran} passed, 0 failed`);
