// The page's Workers: each join runs in a Worker of its own, taken from a
// few kept idle between joins (those whose join did not end in a Blob in
// memory), so joins run side by side and a short join started after a long
// one ends first. Aborting a join ends its Worker (and the memory it holds)
// at once; the job's lifecycle is job_lifecycle.js's.
import { loadFailed } from '../core/caller_errors.js';
import { runJob, workerRunner } from './job_lifecycle.js';
import { RunnerPool } from './runner_pool.js';
import { trustedScriptURL } from './trusted_urls.js';
import { sourceBuffers } from '../join/inputs.js';
import { removeEntry } from '../join/opfs_sessions.js';

const kIdleKept = 2;

// The package's Worker entry as this page can start it. A bundler that
// splits worker.js into a chunk of its own (Vite, Rollup, Parcel, esbuild
// with --splitting) serves it at the URL the chunk knows; webpack, which
// gives modules file: URLs, finds the Worker through the pattern below.
async function bundledWorkerURL() {
  const { workerModuleURL } = await import('../worker.js');
  const url = new URL(workerModuleURL);
  const servedApart = (url.protocol === 'http:' || url.protocol === 'https:' || url.protocol === 'blob:') &&
    workerModuleURL !== import.meta.url;
  return servedApart ? workerModuleURL : null;
}

// A Worker may only run a script of the page's origin: one on another origin
// (a CDN) is loaded by a module of the page's own.
function sameOriginURL(url) {
  const absolute = new URL(String(url), location.href);
  if (absolute.origin === location.origin) return url;
  const loader = new Blob([`import ${JSON.stringify(absolute.href)};\n`], { type: 'text/javascript' });
  return trustedScriptURL(URL.createObjectURL(loader));
}

async function newWorker(workerURL) {
  if (workerURL) return { worker: new Worker(sameOriginURL(workerURL), { type: 'module' }), url: String(workerURL) };
  const url = await bundledWorkerURL();
  if (url) return { worker: new Worker(trustedScriptURL(url), { type: 'module' }), url };
  const worker = new Worker(new URL('../worker.js', import.meta.url), { type: 'module' });
  return { worker, url: 'worker.js, where the bundler placed it' };
}

// Why the Worker at |url| did not start, as precisely as the page can learn.
async function whyNotStarted(url, event) {
  if (event?.message) return event.message;
  try {
    const response = await fetch(url);
    if (!response.ok) return `HTTP ${response.status} ${response.statusText}`.trim();
    return 'the script failed to start';
  } catch (error) {
    return error.message;
  }
}

// A started Worker as a runner (job_lifecycle.js): it says 'ready' once
// its module has loaded.
async function startRunner(key) {
  let made;
  try {
    made = await newWorker(workerURLs.get(key));
  } catch (error) {
    throw loadFailed('the trackjoin Worker', key || 'worker.js', error.message);
  }
  const { worker, url } = made;
  await new Promise((resolve, reject) => {
    worker.onmessage = ({ data }) => { if (data?.type === 'ready') resolve(); };
    worker.onerror = (event) => {
      event.preventDefault?.();
      worker.terminate();
      whyNotStarted(url, event).then((reason) => reject(loadFailed('the trackjoin Worker', url, reason)));
    };
  });
  worker.onmessage = null;
  worker.onerror = null;
  return workerRunner(worker);
}

// Joins run side by side, each in a Worker of its own; a few Workers wait
// idle between joins.
const pool = new RunnerPool({ start: startRunner, idleKept: kIdleKept });
// Each key's URL as the app gave it: a TrustedScriptURL stays one.
const workerURLs = new Map();

// A Worker for one job, and where it goes once the job is over.
export async function acquireWorker(workerURL, signal) {
  const key = workerURL ? String(workerURL) : '';
  workerURLs.set(key, workerURL);
  const runner = await pool.acquire(key, signal);
  return { runner, handBack: (ended, reusable) => pool.handBack(key, ended, reusable) };
}

// Runs |job| ({ module, video, audio, asBytes, session, fileHandle }) in a
// Worker. Resolves to { output, wasmMemoryBytes, entry }: |entry| names the
// file of the session's folder that holds the output, if one does.
export async function joinInWorker(job, { signal, onProgress, workerURL, transfer }) {
  const { runner, handBack } = await acquireWorker(workerURL, signal);
  let entry = null;  // the private file the join writes, if any
  const done = await runJob(runner, {
    message: { ...job, wantsProgress: Boolean(onProgress) },
    transfer: transfer ? sourceBuffers(job) : [],
  }, {
    signal,
    onProgress: (data) => onProgress?.(data.fraction),
    onMessage: (data) => {
      if (data.type === 'entry') entry = data.name;
    },
    undo: () => entry && removeEntry(job.session, entry),
    // A Worker that made a Blob in memory ends with the join: the Blobs it
    // staged the output in are held by its heap until it collects garbage,
    // which an idle Worker never does, and with them the bytes of results
    // the page has let go.
    handBack: (ended, reusable) => handBack(ended, reusable && Boolean(job.asBytes || job.fileHandle || entry)),
  });
  return { output: done.output, wasmMemoryBytes: done.wasmMemoryBytes, entry: done.entry };
}

// Describes |job.input| with |job.module| in a Worker (describe/run_describe.js).
export async function describeInWorker(job, { signal, workerURL }) {
  const { runner, handBack } = await acquireWorker(workerURL, signal);
  const done = await runJob(runner, { message: { type: 'describe', ...job } }, { signal, handBack });
  return done.output;
}
