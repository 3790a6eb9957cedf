// The page's Workers: each join runs in a Worker of its own, taken from a
// few kept idle between joins (those whose join did not end in a Blob in
// memory), so joins run side by side and a short join started after a long
// one ends first. Aborting a join ends its Worker (and the memory it holds)
// at once.
import { abortReason, errorFromRecord, loadFailed, TrackjoinError } from './errors.js';
import { removeEntry } from './opfs_sessions.js';
import { sourceBuffers } from './inputs.js';
import { trustedScriptURL } from './trusted_urls.js';

const kIdleKept = 2;
const idle = new Map();  // the Worker's script URL (or '') -> Workers waiting for a job

// The package's Worker entry as this page can start it. A bundler that
// splits worker.js into a chunk of its own (Vite, Rollup, Parcel, esbuild
// with --splitting) serves it at the URL the chunk knows; webpack, which
// gives modules file: URLs, finds the Worker through the pattern below.
async function bundledWorkerURL() {
  const { workerModuleURL } = await import('./worker.js');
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
  const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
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

// A started Worker: it says 'ready' once its module has loaded.
export async function startedWorker(workerURL) {
  const key = workerURL ? String(workerURL) : '';
  const waiting = idle.get(key);
  if (waiting?.length) return { worker: waiting.pop(), key };
  let made;
  try {
    made = await newWorker(workerURL);
  } catch (error) {
    throw loadFailed('the trackjoin Worker', workerURL ? String(workerURL) : 'worker.js', error.message);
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
  return { worker, key };
}

function release(worker, key) {
  worker.onmessage = null;
  worker.onerror = null;
  const waiting = idle.get(key) ?? [];
  if (waiting.length >= kIdleKept) {
    worker.terminate();
    return;
  }
  waiting.push(worker);
  idle.set(key, waiting);
}

// Runs |job| ({ module, video, audio, asBytes, session, fileHandle }) in a
// Worker. Resolves to { output, wasmMemoryBytes, entry }: |entry| names the
// file of the session's folder that holds the output, if one does.
export async function joinInWorker(job, { signal, onProgress, workerURL, transfer }) {
  const { worker, key } = await startedWorker(workerURL);
  if (signal?.aborted) {
    release(worker, key);
    throw abortReason(signal);
  }
  return new Promise((resolve, reject) => {
    // Ends the job once: a Worker that is ended takes no other job.
    const settle = (keepWorker) => {
      signal?.removeEventListener('abort', onAbort);
      if (keepWorker) {
        release(worker, key);
      } else {
        worker.onmessage = null;
        worker.onerror = null;
        worker.terminate();
      }
    };
    let entry = null;  // the private file the join writes, if any
    const onAbort = () => {
      settle(false);
      if (entry) removeEntry(job.session, entry);
      reject(abortReason(signal));
    };
    signal?.addEventListener('abort', onAbort, { once: true });
    worker.onmessage = ({ data }) => {
      if (data.type === 'progress') {
        onProgress?.(data.fraction);
        return;
      }
      if (data.type === 'entry') {
        entry = data.name;
        return;
      }
      // A Worker that made a Blob in memory ends with the join: the Blobs it
      // staged the output in are held by its heap until it collects
      // garbage, which an idle Worker never does, and with them the bytes of
      // results the page has let go.
      settle(Boolean(job.asBytes || job.fileHandle || data.entry));
      if (data.type === 'done') resolve({ output: data.output, wasmMemoryBytes: data.wasmMemoryBytes, entry: data.entry });
      else reject(errorFromRecord(data.error));
    };
    worker.onerror = (event) => {
      event.preventDefault?.();
      settle(false);
      reject(new TrackjoinError(`The join stopped: ${event.message ?? 'its Worker failed'}`, 'ABORTED'));
    };
    worker.postMessage({ ...job, wantsProgress: Boolean(onProgress) }, transfer ? sourceBuffers(job) : []);
  });
}
