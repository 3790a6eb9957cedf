// The memory of a browser during a run, sampled from outside the page:
//  - every process of the browser (the one puppeteer launched and all its
//    descendants): the resident set size, VmRSS of /proc/PID/status, every
//    100 ms, with which of them are content processes (Chromium's renderers,
//    Firefox's tab processes), where the page and its Workers run;
//  - in Chromium, over the DevTools protocol every 250 ms: the JavaScript
//    heap of the page and of each of its Workers (Runtime.getHeapUsage: the
//    heap's used size plus the backing stores of its ArrayBuffers, which
//    leave WebAssembly memories out) and the WebAssembly memories of the
//    Workers, as page/wasm-memory-hook.mjs keeps them.
import { readdirSync, readFileSync } from 'node:fs';

const kRssEveryMs = 100;
const kHeapEveryMs = 250;
const kAnswerLimitMs = 1000;
const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

function readProcess(pid) {
  try {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    const ppid = Number(/^PPid:\s+(\d+)/m.exec(status)[1]);
    const rss = /^VmRSS:\s+(\d+) kB/m.exec(status);
    return { ppid, rss: rss ? Number(rss[1]) * 1024 : 0 };
  } catch {
    return null;  // ended meanwhile
  }
}

// A content process: a Chromium renderer, or a Firefox content process of tabs.
function isContent(pid) {
  try {
    // Chromium rewrites its command line as one string: its arguments are split on spaces too.
    const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/).filter(Boolean);
    return args.includes('--type=renderer') || (args.includes('-contentproc') && args.at(-1) === 'tab');
  } catch {
    return false;
  }
}

// pid -> RSS of |root| and its descendants.
function treeRss(root, contentPids) {
  const all = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const found = readProcess(name);
    if (found) all.set(Number(name), found);
  }
  const inTree = new Map();
  const wanted = [root];
  const children = new Map();
  for (const [pid, { ppid }] of all) {
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(pid);
  }
  while (wanted.length) {
    const pid = wanted.pop();
    if (!all.has(pid)) continue;
    inTree.set(pid, all.get(pid).rss);
    if (!contentPids.has(pid) && isContent(pid)) contentPids.add(pid);
    wanted.push(...(children.get(pid) ?? []));
  }
  return inTree;
}

async function answer(promise) {
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(() => resolve(null), kAnswerLimitMs); });
  try {
    return await Promise.race([promise.catch(() => null), late]);
  } finally {
    clearTimeout(timer);
  }
}

// The bytes of the WebAssembly memories a Worker (its CDP session) holds.
async function wasmBytes(session) {
  const { result } = await session.send('Runtime.evaluate',
    { expression: 'self.benchWasmBytes?.() ?? 0', returnByValue: true });
  return result.value;
}

// Starts sampling |browser| (launchBrowser's) whose page is |page|. Returns
// stop(), which resolves to the samples: { rss: [{ at, byPid }], content
// (pids), heap: [{ at, js, wasm }] (Chromium only) }; |at| in epoch ms.
export async function startSampling(browser, page) {
  const root = browser.browser.process().pid;
  const samples = { rss: [], content: new Set(), heap: [] };
  const sampleRss = () => samples.rss.push({ at: Date.now(), byPid: treeRss(root, samples.content) });
  sampleRss();
  const timer = setInterval(sampleRss, kRssEveryMs);
  let stopped = false;
  let heapLoop = Promise.resolve();
  if (browser.name === 'chromium') {
    const session = await page.createCDPSession();
    heapLoop = (async () => {
      while (!stopped) {
        const at = Date.now();
        const workers = page.workers().map((worker) => worker.client);
        const [usages, wasm] = await Promise.all([
          Promise.all([session, ...workers].map((target) => answer(target.send('Runtime.getHeapUsage')))),
          Promise.all(workers.map((worker) => answer(wasmBytes(worker)))),
        ]);
        // A page busy in a long call answers late: that sample is left out.
        if (usages[0]) {
          samples.heap.push({
            at,
            js: usages.reduce((sum, usage) => sum + (usage ? usage.usedSize + usage.backingStorageSize : 0), 0),
            wasm: wasm.reduce((sum, bytes) => sum + (bytes ?? 0), 0),
          });
        }
        await sleep(kHeapEveryMs);
      }
    })().finally(() => session.detach().catch(() => {}));
  }
  return async () => {
    stopped = true;
    clearInterval(timer);
    await heapLoop;
    return samples;
  };
}

// Peaks over [from, to] (epoch ms) above the last sample before |from|, in
// bytes: { pageProcess (the content process that grew most), allProcesses
// (the sum over the browser's processes), jsWasm and wasm (Chromium's page
// and Workers, or null) }.
export function peaks(samples, from, to) {
  const baseline = (list) => list.filter(({ at }) => at <= from).at(-1) ?? list[0];
  const during = (list) => list.filter(({ at }) => at >= from && at <= to);
  const rssBase = baseline(samples.rss);
  const rssDuring = during(samples.rss);
  const sum = (byPid) => [...byPid.values()].reduce((total, rss) => total + rss, 0);
  const allProcesses = Math.max(...rssDuring.map(({ byPid }) => sum(byPid))) - sum(rssBase.byPid);
  let pageProcess = null;
  for (const pid of samples.content) {
    const growth = Math.max(...rssDuring.map(({ byPid }) => byPid.get(pid) ?? 0)) - (rssBase.byPid.get(pid) ?? 0);
    pageProcess = Math.max(pageProcess ?? growth, growth);
  }
  const heapDuring = during(samples.heap);
  if (!heapDuring.length) return { pageProcess, allProcesses, jsWasm: null, wasm: null };
  const heapBase = baseline(samples.heap);
  return {
    pageProcess,
    allProcesses,
    jsWasm: Math.max(...heapDuring.map(({ js, wasm }) => js + wasm)) - (heapBase.js + heapBase.wasm),
    wasm: Math.max(...heapDuring.map(({ wasm }) => wasm)) - heapBase.wasm,
  };
}
