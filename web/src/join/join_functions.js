// The joins every entry offers, over the way its thread runs one: |run(job,
// options)| resolves to { output, wasmMemoryBytes, release }, where the job
// is { video, audio } and what output it asks for: { asBytes } or
// { fileHandle }, else a Blob; |release|, where given, removes the file that
// holds a Blob output (results.js).
import { abortReason } from '../core/caller_errors.js';
import { checkInput } from './inputs.js';
import { audioOffsetNanoseconds, checkOptions } from './options.js';
import { keepReleasable } from './results.js';

export function joinFunctions(run) {
  async function joinWith(video, audio, options, job) {
    checkOptions(options);
    checkInput(video, 'video');
    checkInput(audio, 'audio');
    if (options.signal?.aborted) throw abortReason(options.signal);
    const joined = await run({ video, audio, audioOffsetNs: audioOffsetNanoseconds(options.audioOffset), ...job }, options);
    options.onProgress?.(1);
    if (joined.output instanceof Blob && options.name !== undefined) {
      joined.output = new File([joined.output], options.name, { type: 'video/webm' });
    }
    if (joined.release) keepReleasable(joined.output, joined.release);
    return { output: joined.output, wasmMemoryBytes: joined.wasmMemoryBytes };
  }

  return {
    // The join, as a Blob of type video/webm (a File when options.name is
    // given): in memory, or with options.storage 'opfs' in a file of the
    // origin's private file system, kept until release(result).
    join: async (video, audio, options = {}) => (await joinWith(video, audio, options, {})).output,
    // The same, with the size of the WebAssembly memory the join ended with.
    joinReport: (video, audio, options = {}) => joinWith(video, audio, options, {}),
    // A recording that holds video and audio in one file, as one
    // MediaRecorder writes it (no Duration, no Cues), made seekable: its join
    // with itself, which has the same tracks with Duration and Cues, every
    // frame as recorded. A Blob, as join's.
    makeSeekable: async (recording, options = {}) => (await joinWith(recording, recording, options, {})).output,
    // The join, as bytes.
    joinBytes: async (video, audio, options = {}) => (await joinWith(video, audio, options, { asBytes: true })).output,
    // The join, written into a FileSystemFileHandle the app owns (of the
    // origin's private file system, or from showSaveFilePicker), committed
    // whole or not at all. Resolves to { wasmMemoryBytes }.
    joinToFile: async (video, audio, fileHandle, options = {}) => {
      if (typeof fileHandle?.createWritable !== 'function') {
        throw new TypeError('trackjoin: joinToFile writes into a FileSystemFileHandle');
      }
      const { wasmMemoryBytes } = await joinWith(video, audio, options, { fileHandle });
      return { wasmMemoryBytes };
    },
  };
}
