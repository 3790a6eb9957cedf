// A join in the thread that calls it: in the package's Worker, in a Worker of
// the user's own, or in Node.
import { coreCanWait, runCore } from './core.js';
import { opfsEntryOutput, WritableFileOutput } from './file_outputs.js';
import { BlobOutput, BytesOutput, expectedOutputSize } from './outputs.js';
import { ProgressMeter } from './progress.js';
import { sourceFor } from './sources.js';

// The output a job asks for: the app's file; bytes; or a Blob, written into
// an entry of the origin's private file system where the page load has one
// (|session|) and the quota holds the join, else staged in memory.
async function outputFor({ asBytes, fileHandle, session }, expectedSize) {
  if (fileHandle) return WritableFileOutput.open(fileHandle, coreCanWait, () => new BlobOutput());
  if (asBytes) return new BytesOutput(expectedSize);
  return (await opfsEntryOutput(session, expectedSize)) ?? new BlobOutput();
}

// |module| is the compiled core; |job| says what output to make
// ({ asBytes, fileHandle, session }); |onProgress| hears the share of the
// sources read; |onEntry| the name of the private file the join goes to.
// What the joins under way read and write. A join that waits (for a read or
// a write, through JS Promise Integration) is reached only through promises
// of the browser's streams: held here, so that no collection takes it.
const joinsUnderWay = new Set();

export async function joinHere(module, video, audio, job, options = {}) {
  const held = { video, audio, job };
  joinsUnderWay.add(held);
  try {
    return await joinHeld(held, module, video, audio, job, options);
  } finally {
    joinsUnderWay.delete(held);
  }
}

// The core's join; when a source could not be read, that is the failure (the
// core sees only a read that failed).
async function runCoreReading(module, videoSource, audioSource, output, meter) {
  try {
    return await runCore(module, videoSource, audioSource, output, meter);
  } catch (error) {
    throw videoSource.failure ?? audioSource.failure ?? error;
  }
}

async function joinHeld(held, module, video, audio, job, { onProgress, onEntry }) {
  const sources = async () => [await sourceFor(video, coreCanWait, 'video'), await sourceFor(audio, coreCanWait, 'audio')];
  let [videoSource, audioSource] = await sources();
  const totalSize = videoSource.size + audioSource.size;
  const meter = onProgress ? new ProgressMeter(totalSize, onProgress) : null;
  const output = await outputFor(job, expectedOutputSize(totalSize));
  held.output = output;
  if (output.name) onEntry?.(output.name);
  try {
    const wasmMemoryBytes = await runCoreReading(module, videoSource, audioSource, output, meter);
    return { output: await output.result(), wasmMemoryBytes };
  } catch (error) {
    await output.discard?.();
    if (!output.refused) throw error;
  }
  // The quota refused a write: the join again, staged in memory.
  [videoSource, audioSource] = await sources();
  const staged = new BlobOutput();
  held.output = staged;
  const wasmMemoryBytes = await runCoreReading(module, videoSource, audioSource, staged, meter);
  return { output: staged.result(), wasmMemoryBytes };
}
