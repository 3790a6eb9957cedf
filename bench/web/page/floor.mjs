// The page's side of the floor (floor-worker.mjs says what it does): one
// Worker, started before any timing, which each run hands the sources
// (Blobs by reference, bytes moved) and which hands back the output.
let worker = null;
const waiting = new Map();  // the answer's type -> { resolve, reject }

function answer(type) {
  return new Promise((resolve, reject) => waiting.set(type, { resolve, reject }));
}

function failAll(error) {
  for (const { reject } of waiting.values()) reject(error);
  waiting.clear();
}

// Starts the Worker with the wanted paths ({ blob: { read, output }, bytes:
// ... }); resolves to the paths it takes.
export async function startFloor(wanted) {
  worker?.terminate();
  failAll(new Error('the floor\'s Worker was started again'));
  worker = new Worker(new URL('./floor-worker.mjs', import.meta.url), { type: 'module' });
  worker.onmessage = ({ data }) => {
    // A failure answers the run, the only request that can fail.
    const type = data.type === 'failed' ? 'done' : data.type;
    const pending = waiting.get(type);
    if (!pending) return;
    waiting.delete(type);
    if (data.type === 'failed') pending.reject(new Error(data.error));
    else pending.resolve(data);
  };
  worker.onerror = (event) => failAll(new Error(`the floor's Worker failed: ${event.message ?? 'no message'}`));
  await answer('ready');
  const taken = answer('paths');
  worker.postMessage({ type: 'paths', ...wanted });
  const { blob, bytes } = await taken;
  return { blob, bytes };
}

// The floor for |video| and |audio| (Blobs, or Uint8Arrays that are moved
// into the Worker) and a join of |outputSize| bytes. Resolves to { output }.
export async function floorJoin(video, audio, mode, outputSize) {
  const done = answer('done');
  const moved = mode === 'bytes' ? [...new Set([video.buffer, audio.buffer])] : [];
  worker.postMessage({ type: 'run', video, audio, mode, outputSize }, moved);
  const { output } = await done;
  return { output };
}

// What the Worker says it is doing, or why it does not say within
// |limitMs| (a Worker blocked in a synchronous call answers nothing).
export async function floorStatus(limitMs) {
  if (!worker) return 'no floor Worker';
  let timer;
  const silent = new Promise((resolve) => {
    timer = setTimeout(() => resolve({ doing: `no answer within ${limitMs / 1000} s (busy in a synchronous call?)` }), limitMs);
  });
  const asked = answer('status');
  worker.postMessage({ type: 'status' });
  const { doing } = await Promise.race([asked, silent]);
  clearTimeout(timer);
  return doing;
}
