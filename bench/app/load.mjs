// How soon the app is ready for a person (its buttons set up: the mark
// 'trackjoin-app-ready' that app/src/client/main.js makes), from the start
// of the navigation, in headless Chromium: on a first visit (a new profile,
// everything from the server) and on a repeat visit (from its service
// worker), on an idle machine and on one loaded with a busy process per
// core, the conditions alternating. Also what the first visit loads
// (everything, which the service worker keeps), gzipped.
//
//   app/build.sh && node bench/app/load.mjs [RUNS]     (default 5 runs of each)
import { spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { launchBrowser, startStaticServer } from '../../tests/browser/browsers.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const dist = join(root, 'app', 'dist');
if (!existsSync(join(dist, 'index.html'))) {
  console.error('app/dist is not built: app/build.sh');
  process.exit(1);
}
const runs = Number(process.argv[2] ?? 5);

// Busy processes, one per core, until stopped.
function load() {
  const busy = cpus().map(() => spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }));
  return () => { for (const child of busy) child.kill(); };
}

const readyAt = (page) => page.evaluate(async () => {
  const mark = () => performance.getEntriesByName('trackjoin-app-ready')[0];
  while (!mark()) await new Promise((resolve) => requestAnimationFrame(resolve));
  return mark().startTime;
});

// One visit of each kind in a new browser, whose profile goes with it.
async function visits(server) {
  const browser = await launchBrowser('chromium');
  try {
    const page = await browser.newPage();
    await page.goto(server.url('index.html'));
    const first = await readyAt(page);
    await page.evaluate(async () => {
      await navigator.serviceWorker.ready;
      if (!navigator.serviceWorker.controller) {
        await new Promise((resolve) => navigator.serviceWorker.addEventListener('controllerchange', resolve, { once: true }));
      }
    });
    await page.goto(server.url('index.html'));
    return { first, repeat: await readyAt(page) };
  } finally {
    await browser.close();
  }
}

const server = await startStaticServer(dist);
const times = { 'idle first': [], 'idle repeat': [], 'loaded first': [], 'loaded repeat': [] };
const loads = [];
try {
  await visits(server);  // warm-up: the browser's own files into the page cache
  for (let run = 0; run < runs; run += 1) {
    for (const condition of ['idle', 'loaded']) {
      const stop = condition === 'loaded' ? load() : () => {};
      try {
        const { first, repeat } = await visits(server);
        times[`${condition} first`].push(first);
        times[`${condition} repeat`].push(repeat);
        loads.push(loadavg()[0]);
      } finally {
        stop();
      }
    }
  }
} finally {
  await server.close();
}

const listed = (folder) => readdirSync(folder).flatMap((name) => {
  const path = join(folder, name);
  return statSync(path).isDirectory() ? listed(path) : [path];
});
const gzipped = (paths) => paths.reduce((sum, path) => sum + gzipSync(readFileSync(path), { level: 9 }).length, 0);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
console.log(`app ready, ms from the navigation's start (median of ${runs}; load average ${Math.min(...loads).toFixed(1)}`
  + `–${Math.max(...loads).toFixed(1)} on ${cpus().length} cores)`);
console.log('| visit | idle | loaded (a busy process per core) |');
console.log('|---|---|---|');
for (const visit of ['first', 'repeat']) {
  console.log(`| ${visit} | ${median(times[`idle ${visit}`]).toFixed(0)} | ${median(times[`loaded ${visit}`]).toFixed(0)} |`);
}
// The first visit loads every file: the service worker keeps them all.
console.log(`The first visit loads ${(gzipped(listed(dist)) / 1024).toFixed(1)} KiB gzipped (HTML, CSS, scripts, the `
  + 'WebAssembly core in its script, the manifest and icons).');
