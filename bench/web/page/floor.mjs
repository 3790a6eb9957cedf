// The page's side of the floor (floor-worker.mjs says what it does): one
// Worker, started before any timing, which each run hands the sources
// (Blobs by reference, bytes moved) and which hands back the output.
let worker = null;

function reply(expected) {
  return new Promise((resolve, reject) => {
    worker.onmessage = ({ data }) => {
      if (data.type === expected) resolve(data);
      else if (data.type === 'failed') reject(new Error(data.error));
    };
    worker.onerror = (event) => reject(new Error(`the floor's Worker failed: ${event.message ?? 'no message'}`));
  });
}

// Starts the Worker with the wanted paths ({ blob: { read, output }, bytes:
// ... }); resolves to the paths it takes.
export async function startFloor(wanted) {
  worker?.terminate();
  worker = new Worker(new URL('./floor-worker.mjs', import.meta.url), { type: 'module' });
  await reply('ready');
  const taken = reply('paths');
  worker.postMessage({ type: 'paths', ...wanted });
  const { blob, bytes } = await taken;
  return { blob, bytes };
}

// The floor for |video| and |audio| (Blobs, or Uint8Arrays that are moved
// into the Worker) and a join of |outputSize| bytes. Resolves to { output }.
export async function floorJoin(video, audio, mode, outputSize) {
  const done = reply('done');
  const moved = mode === 'bytes' ? [...new Set([video.buffer, audio.buffer])] : [];
  worker.postMessage({ type: 'run', video, audio, mode, outputSize }, moved);
  const { output } = await done;
  return { output };
}
