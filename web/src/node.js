// trackjoin for Node: the joins of the browser entry, run in the calling
// thread (or, with an AbortSignal, in a worker thread that an abort ends),
// and joinFiles, which reads and writes files in place.
import { readFile } from 'node:fs/promises';
import { rmSync } from 'node:fs';
import { abortReason, errorFromRecord } from './errors.js';
import { failureRecord } from './failures.js';
import { joinFunctions } from './join_api.js';
import { joinHere } from './join_here.js';
import { joinFilesHere, temporaryFor } from './node_files.js';
import { joinInThread } from './node_thread.js';
import { checkOptions } from './options.js';
import { compiledCore } from './wasm_module.js';

export { TrackjoinError } from './errors.js';

const compilePackagedCore = async () => WebAssembly.compile(await readFile(new URL('./trackjoin.wasm', import.meta.url)));

// A join in the calling thread, failing with a TrackjoinError.
async function inThisThread(joined) {
  try {
    return await joined();
  } catch (error) {
    throw errorFromRecord(failureRecord(error));
  }
}

async function run(job, options) {
  const module = await compiledCore(options, compilePackagedCore);
  // A Blob crosses into the thread as bytes.
  const bytes = async (input) => (input instanceof Blob ? new Uint8Array(await input.arrayBuffer()) : input);
  if (options.signal) return joinInThread({ ...job, video: await bytes(job.video), audio: await bytes(job.audio), module }, options);
  return inThisThread(() => joinHere(module, job.video, job.audio, job, options));
}

export const { join, joinReport, joinBytes } = joinFunctions(run);

// Joins two files into a third. Resolves to { wasmMemoryBytes }.
export async function joinFiles(videoPath, audioPath, outputPath, options = {}) {
  checkOptions(options);
  if (options.signal?.aborted) throw abortReason(options.signal);
  const module = await compiledCore(options, compilePackagedCore);
  const files = { videoPath, audioPath, outputPath, ...temporaryFor(outputPath) };
  const joined = options.signal
    ? await joinInThread({ module, files }, options, () => rmSync(files.temporary, { force: true }))
    : await inThisThread(() => joinFilesHere(module, files, options.onProgress));
  options.onProgress?.(1);
  return { wasmMemoryBytes: joined.wasmMemoryBytes };
}
