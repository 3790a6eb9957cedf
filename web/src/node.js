// trackjoin for Node: the joins of the browser entry, run in the calling
// thread (or, with an AbortSignal, in a worker thread that an abort ends),
// and joinFiles, which reads and writes files in place.
import { readFile } from 'node:fs/promises';
import { abortReason, errorFromRecord } from './errors.js';
import { failureRecord } from './failures.js';
import { joinFunctions } from './join_api.js';
import { joinHere } from './join_here.js';
import { joinFilesHere, pathText } from './node_files.js';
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

export const { join, joinReport, joinBytes, makeSeekable } = joinFunctions(run);
// A Blob result in Node is always in memory: release() has nothing to remove.
export { release } from './results.js';

// Joins two files into a third, handling them as the command line does (the
// same code: see node_files.js). Resolves to { wasmMemoryBytes }.
export async function joinFiles(videoPath, audioPath, outputPath, options = {}) {
  checkOptions(options);
  if (options.signal?.aborted) throw abortReason(options.signal);
  const module = await compiledCore(options, compilePackagedCore);
  const files = { videoPath: pathText(videoPath), audioPath: pathText(audioPath), outputPath: pathText(outputPath) };
  const joined = options.signal
    ? await joinInThread({ module, files }, options)
    : await inThisThread(async () => joinFilesHere(module, files, options.onProgress));
  options.onProgress?.(1);
  return { wasmMemoryBytes: joined.wasmMemoryBytes };
}
