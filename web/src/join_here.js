// A join in the thread that calls it: in the package's Worker, in a Worker of
// the user's own, or in Node.
import { coreCanWait, runCore } from './core.js';
import { JoinFailure } from './failures.js';
import { opfsEntryOutput, WritableFileOutput } from './file_outputs.js';
import { BlobOutput, BytesOutput, expectedOutputSize } from './outputs.js';
import { ProgressMeter } from './progress.js';
import { sourceFor } from './sources.js';

// The output a job asks for: the app's file; bytes; or a Blob, written into
// an entry of the origin's private file system where the job names the page
// load's session (storage 'opfs') and the quota holds the join, else staged
// in memory.
async function outputFor({ asBytes, fileHandle, session }, expectedSize) {
  if (fileHandle) return WritableFileOutput.open(fileHandle, coreCanWait, () => new BlobOutput());
  if (asBytes) return new BytesOutput(expectedSize);
  return (await opfsEntryOutput(session, expectedSize)) ?? new BlobOutput();
}

// |module| is the compiled core; |job| says what output to make
// ({ asBytes, fileHandle, session }); |onProgress| hears the share of the
// sources read; |onEntry| the name of the private file the join goes to.
// Resolves to { output, wasmMemoryBytes, entry }, |entry| naming the private
// file that holds the output, if one does.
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
    return { output: await output.result(), wasmMemoryBytes, entry: output.name ?? null };
  } catch (error) {
    await output.discard?.();
    if (!output.writeFailure) throw error;
  }
  // The private file refused a write (its quota, or a storage that fails
  // without saying so): the join again, staged in memory.
  [videoSource, audioSource] = await sources();
  const staged = new BlobOutput();
  held.output = staged;
  try {
    const wasmMemoryBytes = await runCoreReading(module, videoSource, audioSource, staged, meter);
    return { output: staged.result(), wasmMemoryBytes, entry: null };
  } catch (error) {
    // A failure of the sources or the core stays what it is; memory that
    // could not hold the join (a refused write, or the Blob at the end) is
    // the output's failure.
    if (error instanceof JoinFailure && error.code !== 'OUTPUT_FAILED') throw error;
    throw new JoinFailure('The join could not be written: the origin\'s private file system refused a write ' +
      `(${output.writeFailure}), and memory could not hold the join either (${error.message}).`, 'OUTPUT_FAILED');
  }
}
