// A join survives garbage collection in its Worker (Chromium, from the
// packed tarball): while the long pair joins, the test makes Chromium
// collect garbage in the page and every Worker, again and again. A pending
// read of a Blob's byte stream that only its own promises reached was once
// collected, with the join waiting on it: the join never ended.
//
//   node tests/web/browser_collection_test.mjs TRACKJOIN
//
// Exit status: 0 passed, 1 failed, 77 skipped (no Chromium; on CI, where
// CI=true, a failure instead).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, missingBrowser, startStaticServer } from '../browser/browsers.mjs';
import { makePackageSite } from './support/package_site.mjs';

const [tool] = process.argv.slice(2);
if (!tool) {
  console.error('usage: node browser_collection_test.mjs TRACKJOIN');
  process.exit(1);
}
const onCi = process.env.CI === 'true';
const missing = missingBrowser('chromium');
if (missing) {
  console.log(`${onCi ? 'FAIL' : 'SKIP'}: ${missing}`);
  process.exit(onCi ? 1 : 77);
}

const work = mkdtempSync(join(tmpdir(), 'trackjoin-collection-'));
const { site, expected } = makePackageSite(work, tool, { long: true });
const server = await startStaticServer(site);
const browser = await launchBrowser('chromium');
const failures = [];
try {
  const page = await browser.newPage();
  await page.goto(server.url('index.html'));
  let joining = true;
  let collections = 0;
  const collecting = (async () => {
    const pageSession = await page.createCDPSession();
    while (joining) {
      for (const session of [pageSession, ...page.workers().map((worker) => worker.client)]) {
        await session.send('HeapProfiler.collectGarbage').then(() => { collections += 1; }, () => {});
      }
      // One collection after another, as fast as Chromium answers.
      await new Promise((resolve) => setImmediate(resolve));
    }
  })();
  // Joins that never end fail here rather than at CTest's time-out.
  let bound;
  const hung = new Promise((_, reject) => {
    bound = setTimeout(() => reject(new Error('the joins did not end within 5 minutes')), 300000);
  });
  const digests = await Promise.race([hung, page.evaluate(async () => {
    const { join, joinBytes } = await import('/node_modules/trackjoin/src/browser.js');
    const media = async (name) => (await fetch(`/media/${name}.webm`)).blob();
    const digest = async (bytes) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))]
      .map((byte) => byte.toString(16).padStart(2, '0')).join('');
    const [video, audio] = await Promise.all([media('long-video'), media('long-audio')]);
    const found = [];
    for (let i = 0; i < 3; i += 1) found.push(await digest(await (await join(video, audio)).arrayBuffer()));
    found.push(await digest(await joinBytes(video, audio)));
    return found;
  })]).finally(() => {
    clearTimeout(bound);
    joining = false;
  });
  await collecting;
  for (const [i, digest] of digests.entries()) {
    if (digest !== expected.long) failures.push(`join ${i + 1} differs from the command line's`);
  }
  console.log(`chromium ${browser.version}: ${digests.length} joins of the long pair through ${collections} collections`);
} catch (error) {
  failures.push(error.stack ?? String(error));
} finally {
  await browser.close();
  await server.close();
  rmSync(work, { recursive: true, force: true });
}
for (const failure of failures) console.log(`FAIL: ${failure}`);
console.log(`joins through garbage collection: ${failures.length ? 0 : 1} passed, ${failures.length ? 1 : 0} failed`);
process.exit(failures.length ? 1 : 0);
