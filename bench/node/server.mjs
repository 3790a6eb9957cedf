// The package in a Node server's shoes: many small joins at once, with and
// without an AbortSignal, for a while. Prints one JSON line: joins a second,
// the event loop's worst lag (a 10 ms timer's lateness) and the most
// threads the process had. Run it against two packages, alternating, to
// compare them (bench/node/README.md).
//
//   node bench/node/server.mjs PACKAGE_DIR [SECONDS] [CONCURRENT]
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const [packageDir, seconds = '10', concurrent = '16'] = process.argv.slice(2);
if (!packageDir) {
  console.error('usage: node bench/node/server.mjs PACKAGE_DIR [SECONDS] [CONCURRENT]');
  process.exit(1);
}
const { joinBytes } = await import(pathToFileURL(join(packageDir, 'src', 'node.js')));
const samples = fileURLToPath(new URL('../../samples/', import.meta.url));
const video = readFileSync(join(samples, 'video.webm'));
const audio = readFileSync(join(samples, 'audio.webm'));
const threads = () => readdirSync('/proc/self/task').length;

async function load(withSignal) {
  let joins = 0;
  let worstLag = 0;
  let mostThreads = threads();
  let last = performance.now();
  const timer = setInterval(() => {
    const now = performance.now();
    worstLag = Math.max(worstLag, now - last - 10);
    last = now;
    mostThreads = Math.max(mostThreads, threads());
  }, 10);
  const until = performance.now() + Number(seconds) * 1000;
  await Promise.all(Array.from({ length: Number(concurrent) }, async () => {
    while (performance.now() < until) {
      await joinBytes(video, audio, withSignal ? { signal: new AbortController().signal } : {});
      joins += 1;
    }
  }));
  clearInterval(timer);
  return { joinsPerSecond: Math.round(joins / Number(seconds)), worstLagMs: Math.round(worstLag), mostThreads };
}

const withoutSignal = await load(false);
const withSignal = await load(true);
console.log(JSON.stringify({ package: packageDir, concurrent: Number(concurrent), withoutSignal, withSignal }));
process.exit(0);
