// trackjoin for Node: the joins of the browser entry and joinFiles, which
// reads and writes files in place, each run in a worker thread of a kept
// pool (node/node_thread.js), so the event loop is never held.
import { readFile } from 'node:fs/promises';
import { abortReason, errorFromRecord } from './core/caller_errors.js';
import { failureRecord } from './core/join_failures.js';
import { compiledCore } from './core/wasm_module.js';
import { describeHere } from './describe/run_describe.js';
import { checkInput } from './join/inputs.js';
import { joinFunctions } from './join/join_functions.js';
import { audioOffsetNanoseconds, checkOptions } from './join/options.js';
import { unreadable } from './join/sources.js';
import { pathText } from './node/node_files.js';
import { joinInThread } from './node/node_thread.js';

export { TrackjoinError } from './core/caller_errors.js';
export { setThreadLimit } from './node/node_thread.js';

const compilePackagedCore = async () => WebAssembly.compile(await readFile(new URL('./trackjoin.wasm', import.meta.url)));

// A Blob crosses into the thread as bytes.
async function blobAsBytes(input, what) {
  if (!(input instanceof Blob)) return input;
  try {
    return new Uint8Array(await input.arrayBuffer());
  } catch (cause) {
    throw errorFromRecord(failureRecord(unreadable(what, cause)));
  }
}

async function run(job, options) {
  const module = await compiledCore(options, compilePackagedCore);
  const [video, audio] = await Promise.all([blobAsBytes(job.video, 'video'), blobAsBytes(job.audio, 'audio')]);
  return joinInThread({ ...job, video, audio, module }, options);
}

export const { join, joinReport, joinBytes, makeSeekable } = joinFunctions(run);
// A Blob result in Node is always in memory: release() has nothing to remove.
export { release } from './join/results.js';

// Joins two files into a third, handling them as the command line does (the
// same code: see node/node_files.js). Resolves to { wasmMemoryBytes }.
export async function joinFiles(videoPath, audioPath, outputPath, options = {}) {
  checkOptions(options);
  if (options.signal?.aborted) throw abortReason(options.signal);
  const module = await compiledCore(options, compilePackagedCore);
  const files = { videoPath: pathText(videoPath), audioPath: pathText(audioPath), outputPath: pathText(outputPath) };
  const joined = await joinInThread({ module, files, audioOffsetNs: audioOffsetNanoseconds(options.audioOffset) }, options);
  options.onProgress?.(1);
  return { wasmMemoryBytes: joined.wasmMemoryBytes };
}

// What a join would take from |input| (a Blob or bytes): { size, video,
// audio, duration }, as describe/run_describe.js gives it. A Blob is read
// into memory first, as for the joins; the core then parses only its
// headers and cluster positions, in this thread.
export async function describe(input, options = {}) {
  checkInput(input, 'file');
  if (options.signal?.aborted) throw abortReason(options.signal);
  const module = await compiledCore(options, compilePackagedCore);
  const bytes = await blobAsBytes(input, 'file');
  try {
    return await describeHere(module, bytes);
  } catch (error) {
    throw errorFromRecord(failureRecord(error));
  }
}
