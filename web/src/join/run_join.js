// A join in the thread that calls it: in the package's Worker, in a Worker of
// the user's own, or in Node.
import { coreCanWait, runCore } from '../core/core.js';
import { JoinFailure } from '../core/join_failures.js';
import { opfsEntryOutput, WritableFileOutput } from './file_outputs.js';
import { BlobOutput, BytesOutput, expectedOutputSize } from './outputs.js';
import { ProgressMeter } from './progress.js';
import { sourceFor } from './sources.js';

// The outputs a job may be written to, in the order they are tried, each
// made when its turn comes (null where it cannot be had): the app's file;
// bytes; or a Blob, in memory and else in an entry of the origin's private
// file system (where the job names the page load's |session| and its quota
// holds the join), or the other way round for storage 'opfs'. A Blob join
// that one of them cannot hold is made again in the other.
export function outputsFor({ asBytes, fileHandle, session, preferPrivate }, expectedSize) {
  if (fileHandle) return [() => WritableFileOutput.open(fileHandle, coreCanWait, () => new BlobOutput())];
  if (asBytes) return [() => new BytesOutput(expectedSize)];
  const memory = () => new BlobOutput();
  const privateFile = () => opfsEntryOutput(session, expectedSize);
  return preferPrivate ? [privateFile, memory] : [memory, privateFile];
}

// Why |output| could not hold the join that failed with |error|, or null
// when the failure is not the output's (a source, the core).
export function couldNotHold(output, error) {
  if (output instanceof BlobOutput) {
    if (error instanceof JoinFailure && error.code !== 'OUTPUT_FAILED') return null;
    return `memory could not hold it (${error.message})`;
  }
  if (output.writeFailure) return `the origin's private file system refused a write (${output.writeFailure})`;
  return null;
}

// What the joins under way read and write. A join that waits (for a read or
// a write, through JS Promise Integration) is reached only through promises
// of the browser's streams: held here, so that no collection takes it.
const joinsUnderWay = new Set();

// |module| is the compiled core; |job| says what output to make
// ({ asBytes, fileHandle, session, preferPrivate }) and the audio's offset
// ({ audioOffsetNs }, a BigInt, made where the options were checked:
// join/options.js is the page's, and nothing the page imports goes into the
// Worker); |onProgress| hears the share of the sources read; |onEntry| the
// name of the private file the join goes to; |onCommit| that the join is whole and is being handed over (an
// abort from then on waits for it). Resolves to { output, wasmMemoryBytes, entry }, |entry| naming the
// private file that holds the output, if one does.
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
async function runCoreReading(module, videoSource, audioSource, output, meter, audioOffsetNs) {
  try {
    return await runCore(module, videoSource, audioSource, output, meter, audioOffsetNs);
  } catch (error) {
    throw videoSource.failure ?? audioSource.failure ?? error;
  }
}

async function joinHeld(held, module, video, audio, job, { onProgress, onEntry, onCommit }) {
  const sources = async () => [await sourceFor(video, coreCanWait, 'video'), await sourceFor(audio, coreCanWait, 'audio')];
  let [videoSource, audioSource] = await sources();
  const totalSize = videoSource.size + audioSource.size;
  const meter = onProgress ? new ProgressMeter(totalSize, onProgress) : null;
  const refusals = [];
  for (const makeOutput of outputsFor(job, expectedOutputSize(totalSize))) {
    const output = await makeOutput();
    if (!output) continue;
    if (refusals.length) [videoSource, audioSource] = await sources();
    held.output = output;
    if (output.name) onEntry?.(output.name);
    try {
      const wasmMemoryBytes = await runCoreReading(module, videoSource, audioSource, output, meter,
        job.audioOffsetNs ?? 0n);
      // The app's file is replaced as its writable closes; another output
      // is whole once it is in hand.
      if (job.fileHandle) onCommit?.();
      const result = await output.result();
      if (!job.fileHandle) onCommit?.();
      return { output: result, wasmMemoryBytes, entry: output.name ?? null };
    } catch (error) {
      await output.discard?.();
      const refusal = couldNotHold(output, error);
      if (!refusal) throw error;
      refusals.push(refusal);
    }
  }
  throw new JoinFailure(`The join could not be written: ${refusals.join(', and ')}.`, 'OUTPUT_FAILED');
}
