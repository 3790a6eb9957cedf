// Where the package writes a join and how it reads its sources, in Chromium
// and Firefox ESR, from the packed tarball: a Blob result in memory by
// default; with storage 'opfs' a file of the origin's private file system
// (OPFS), kept until release() or the next page load; a staged Blob where the
// quota is short or a private write fails (thrown, or a wrong count), and
// OUTPUT_FAILED saying so where memory fails too; joinToFile into a file the
// app owns, whole or untouched; bytes moved into the Worker with `transfer`;
// reads through JS Promise Integration and through FileReaderSync. Every
// join is compared with the command line's, byte for byte.
//
//   node tests/web/browser_outputs_test.mjs TRACKJOIN
//
// Exit status: 0 passed, 1 failed, 77 skipped (no browser; on CI, where
// CI=true, a failure instead).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, missingBrowser, startStaticServer } from '../browser/browsers.mjs';
import { inEachBrowser, makePackageSite } from './support/package_site.mjs';

const [tool] = process.argv.slice(2);
if (!tool) {
  console.error('usage: node browser_outputs_test.mjs TRACKJOIN');
  process.exit(1);
}

// Workers that start the package's Worker entry in a browser that lacks
// something, or whose storage refuses: given to join() as workerURL.
const packageWorker = '/node_modules/trackjoin/src/worker.js';
const shortWrites = `const write = FileSystemSyncAccessHandle.prototype.write;
let written = 0;
FileSystemSyncAccessHandle.prototype.write = function (bytes, options) {
  written += bytes.byteLength;
  if (written > 64 * 1024) return 4294967288;
  return write.call(this, bytes, options);
};`;
const workers = {
  // No JS Promise Integration: the Worker reads with FileReaderSync.
  'worker-without-jspi.js': `delete WebAssembly.Suspending;\nawait import('${packageWorker}');\n`,
  // The quota leaves no room: the join is staged as a Blob from the start.
  'worker-small-quota.js': `StorageManager.prototype.estimate = async () => ({ quota: 1024 * 1024, usage: 0 });
await import('${packageWorker}');\n`,
  // The quota refuses a write part-way: the join is made again as a Blob.
  'worker-quota-refuses.js': `const write = FileSystemSyncAccessHandle.prototype.write;
let written = 0;
FileSystemSyncAccessHandle.prototype.write = function (bytes, options) {
  written += bytes.byteLength;
  if (written > 64 * 1024) throw new DOMException('The quota is used up.', 'QuotaExceededError');
  return write.call(this, bytes, options);
};
await import('${packageWorker}');\n`,
  // A write part-way answers with an error read as a count, as Chromium's
  // incognito storage does once full: the join is made again as a Blob.
  'worker-short-write.js': `${shortWrites}
await import('${packageWorker}');\n`,
  // Memory does not keep the join's Blobs (as Chromium's incognito, out of
  // room, makes Blobs that cannot be read): the join goes to a private file.
  'worker-memory-full.js': `const PlainBlob = Blob;
globalThis.Blob = class extends PlainBlob {
  slice(...range) {
    const part = super.slice(...range);
    part.arrayBuffer = () => Promise.reject(new DOMException('The requested file could not be read.', 'NotReadableError'));
    return part;
  }
};
await import('${packageWorker}');\n`,
  // The app's file refuses its second batch: the join fails, the file as it
  // was.
  'worker-file-refuses.js': `const write = FileSystemWritableFileStream.prototype.write;
let calls = 0;
FileSystemWritableFileStream.prototype.write = function (chunk) {
  calls += 1;
  if (calls > 1) return Promise.reject(new DOMException('The disk is full.', 'QuotaExceededError'));
  return write.call(this, chunk);
};
await import('${packageWorker}');\n`,
  // The same, and memory cannot hold the join either: once a write has
  // failed, no Blob can be made.
  'worker-memory-refuses.js': `${shortWrites}
const PlainBlob = Blob;
globalThis.Blob = class extends PlainBlob {
  constructor(parts, options) {
    if (written > 64 * 1024) throw new RangeError('Out of memory');
    super(parts, options);
  }
};
await import('${packageWorker}');\n`,
};
const work = mkdtempSync(join(tmpdir(), 'trackjoin-outputs-'));
const { site, expected } = makePackageSite(work, tool, { long: true, files: workers });

// This page load's joins in the private file system: { session: [sizes] }.
async function privateJoins(page) {
  return page.evaluate(async () => {
    const root = await navigator.storage.getDirectory();
    const listed = {};
    let joins;
    try {
      joins = await root.getDirectoryHandle('trackjoin');
    } catch {
      return listed;
    }
    for await (const [session, folder] of joins.entries()) {
      listed[session] = [];
      for await (const file of folder.values()) listed[session].push((await file.getFile()).size);
    }
    return listed;
  });
}

function cases(page) {
  return page.evaluate(async () => {
    const { join, joinBytes, joinToFile, release } = await import('/node_modules/trackjoin/src/browser.js');
    const media = async (name) => (await fetch(`/media/${name}.webm`)).blob();
    const digest = async (blob) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', await blob.arrayBuffer()))]
      .map((byte) => byte.toString(16).padStart(2, '0')).join('');
    const [video, audio] = await Promise.all([media('short-video'), media('short-audio')]);
    // The files of this page load's joins in the private file system.
    const entryCount = async () => {
      let count = 0;
      const joins = await (await navigator.storage.getDirectory()).getDirectoryHandle('trackjoin').catch(() => null);
      for await (const folder of joins?.values() ?? []) for await (const _ of folder.values()) count += 1;
      return count;
    };
    const result = {};

    const inMemory = await join(video, audio);
    result.memory = { digest: await digest(inMemory), entries: await entryCount(), releases: await release(inMemory) };

    const opfs = { storage: 'opfs' };
    const first = await join(video, audio, opfs);
    const second = await join(video, audio, opfs);
    result.opfs = { first: await digest(first), second: await digest(second), type: first.type, size: first.size };
    result.opfs.entries = await entryCount();

    for (const worker of ['worker-without-jspi.js', 'worker-small-quota.js', 'worker-quota-refuses.js', 'worker-short-write.js']) {
      result[worker] = await digest(await join(video, audio, { ...opfs, workerURL: `/${worker}` }));
    }
    try {
      await join(video, audio, { ...opfs, workerURL: '/worker-memory-refuses.js' });
      result.memoryRefuses = { resolved: true };
    } catch (error) {
      result.memoryRefuses = { code: error.code, message: error.message };
    }
    // What the private file system holds once all of them have ended: the
    // two joins, and the one read with FileReaderSync.
    result.opfs.entriesAfterFallbacks = await entryCount();
    const memoryFull = await join(video, audio, { workerURL: '/worker-memory-full.js' });
    result.memoryFull = { digest: await digest(memoryFull), entries: await entryCount(), released: await release(memoryFull) };
    result.memoryFull.entriesAfter = await entryCount();
    const named = await join(video, audio, { ...opfs, name: 'kept.webm' });
    result.released = { first: await release(named), again: await release(named), entries: await entryCount() };
    try {
      await named.arrayBuffer();
      result.released.readable = true;
    } catch (error) {
      result.released.readable = error.name;
    }
    result.bytesWithoutJspi = await digest(new Blob([await joinBytes(video, audio, { workerURL: '/worker-without-jspi.js' })]));

    const videoBytes = new Uint8Array(await video.arrayBuffer());
    const audioBuffer = await audio.arrayBuffer();
    const moved = await joinBytes(videoBytes, audioBuffer, { transfer: true });
    result.transfer = { digest: await digest(new Blob([moved])), videoLeft: videoBytes.byteLength,
      audioLeft: audioBuffer.byteLength };
    const kept = new Uint8Array(await video.arrayBuffer());
    await joinBytes(kept, await audio.arrayBuffer());
    result.keptByDefault = kept.byteLength;

    const root = await navigator.storage.getDirectory();
    const mine = await root.getFileHandle('mine.webm', { create: true });
    const writable = await mine.createWritable();
    await writable.write('an earlier join');
    await writable.close();
    const contents = async () => (await mine.getFile()).text();
    try {
      await joinToFile(video, new Blob(['not WebM']), mine);
      result.failedToFile = { resolved: true };
    } catch (error) {
      result.failedToFile = { code: error.code, left: await contents() };
    }
    const controller = new AbortController();
    try {
      await joinToFile(video, audio, mine, { signal: controller.signal, onProgress: () => controller.abort() });
      result.abortedToFile = { resolved: true };
    } catch (error) {
      result.abortedToFile = { name: error.name, left: await contents() };
    }
    const [longVideo, longAudio] = await Promise.all([media('long-video'), media('long-audio')]);
    try {
      await joinToFile(longVideo, longAudio, mine, { workerURL: '/worker-file-refuses.js' });
      result.refusedToFile = { resolved: true };
    } catch (error) {
      result.refusedToFile = { code: error.code, left: await contents() };
    }
    await joinToFile(video, audio, mine);
    result.toFile = await digest(await mine.getFile());
    // A join of many batches, and the muxer's writes back into them.
    await joinToFile(longVideo, longAudio, mine);
    result.longToFile = await digest(await mine.getFile());
    await root.removeEntry('mine.webm');
    // A result stays readable after later joins.
    result.firstAgain = await digest(first);
    return result;
  });
}

const server = await startStaticServer(site);
const status = await inEachBrowser('web package outputs in browsers', async (browser, name, check) => {
  const page = await browser.newPage();
  await page.goto(server.url('index.html'));
  const before = await privateJoins(page);
  const result = await cases(page);
  const joins = await privateJoins(page);
  const same = (digest, what) => check(digest === expected.short, `${what} differs from the command line's join`);
  same(result.memory.digest, 'a Blob join in memory');
  check(result.memory.entries === 0 && result.memory.releases === false,
    `a join in memory: ${JSON.stringify(result.memory)} (no private file, nothing to release)`);
  same(result.opfs.first, 'a Blob join in a private file');
  same(result.opfs.second, 'a second Blob join in a private file');
  same(result.firstAgain, 'the first join read after later ones');
  check(result.opfs.type === 'video/webm', `type ${result.opfs.type}`);
  check(result.opfs.entries === 2, `${result.opfs.entries} private files after two joins`);
  // Three Blob joins went to the private files (two, and the one read with
  // FileReaderSync); the small quota and the failed writes left none there.
  const sessions = Object.keys(joins).filter((session) => !(session in before));
  const sizes = sessions.flatMap((session) => joins[session]);
  check(result.opfs.entriesAfterFallbacks === 3, `${result.opfs.entriesAfterFallbacks} private files after the fallbacks`);
  check(sessions.length === 1 && sizes.length === 3 && sizes.every((size) => size === result.opfs.size),
    `the page load's private joins: ${JSON.stringify(joins)}`);
  check(result.released.first === true && result.released.again === false && result.released.entries === 3 &&
    result.released.readable !== true, `a released result: ${JSON.stringify(result.released)}`);
  check(result.memoryRefuses.code === 'OUTPUT_FAILED' && /private file system refused a write \(wrote 4294967288 of \d+ bytes\)/
    .test(result.memoryRefuses.message) && /, and memory could not hold it \(Out of memory\)/
    .test(result.memoryRefuses.message),
  `a join that neither a private file nor memory can hold: ${JSON.stringify(result.memoryRefuses)}`);
  same(result['worker-without-jspi.js'], 'a join read with FileReaderSync');
  same(result.bytesWithoutJspi, 'joinBytes read with FileReaderSync');
  same(result['worker-small-quota.js'], 'a join staged for a small quota');
  same(result['worker-quota-refuses.js'], 'a join made again after the quota refused');
  same(result['worker-short-write.js'], 'a join made again after a short write');
  same(result.memoryFull.digest, 'a join made again in a private file when memory did not keep it');
  check(result.memoryFull.entries === 4 && result.memoryFull.released === true && result.memoryFull.entriesAfter === 3,
    `a join that memory did not keep: ${JSON.stringify(result.memoryFull)}`);
  same(result.transfer.digest, 'joinBytes with transfer');
  check(result.transfer.videoLeft === 0 && result.transfer.audioLeft === 0,
    `transfer left the sources attached: ${JSON.stringify(result.transfer)}`);
  check(result.keptByDefault > 0, 'joinBytes without transfer detached the source');
  check(result.failedToFile.code === 'AUDIO_NOT_WEBM' && result.failedToFile.left === 'an earlier join',
    `a failed joinToFile: ${JSON.stringify(result.failedToFile)}`);
  check(result.abortedToFile.name === 'AbortError' && result.abortedToFile.left === 'an earlier join',
    `an aborted joinToFile: ${JSON.stringify(result.abortedToFile)}`);
  check(result.refusedToFile.code === 'OUTPUT_FAILED' && result.refusedToFile.left === 'an earlier join',
    `a joinToFile whose file refuses a write: ${JSON.stringify(result.refusedToFile)}`);
  same(result.toFile, 'joinToFile');
  check(result.longToFile === expected.long, 'joinToFile of the long pair differs from the command line\'s join');

  // The next page load removes the joins of this one, which has ended.
  const [ended] = sessions;
  await page.reload();
  await page.evaluate(async () => {
    const { join } = await import('/node_modules/trackjoin/src/browser.js');
    const media = async (file) => (await fetch(`/media/${file}.webm`)).blob();
    await join(await media('short-video'), await media('short-audio'));
  });
  await page.waitForFunction(async (session) => {
    const joins = await (await navigator.storage.getDirectory()).getDirectoryHandle('trackjoin');
    for await (const name of joins.keys()) if (name === session) return false;
    return true;
  }, { timeout: 120000, polling: 100 }, ended);
  console.log(`${name} ${browser.version}: Blob joins in memory and in the private file system (${sizes.length}), ` +
    'released, the fallbacks, FileReaderSync, transfer and joinToFile as the command line; the ended page load cleaned up');
}, { launchBrowser, missingBrowser });
await server.close();
rmSync(work, { recursive: true, force: true });
process.exit(status);
