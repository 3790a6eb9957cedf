// The joins every entry offers, over the way its thread runs one: |run(job,
// options)| resolves to { output, wasmMemoryBytes }, where the job is
// { video, audio, asBytes }.
import { abortReason } from './errors.js';
import { checkOptions } from './options.js';
import { checkInput } from './sources.js';

export function joinFunctions(run) {
  async function joinWith(video, audio, options, asBytes) {
    checkOptions(options);
    checkInput(video, 'video');
    checkInput(audio, 'audio');
    if (options.signal?.aborted) throw abortReason(options.signal);
    const joined = await run({ video, audio, asBytes }, options);
    options.onProgress?.(1);
    if (!asBytes && options.name !== undefined) {
      joined.output = new File([joined.output], options.name, { type: 'video/webm' });
    }
    return joined;
  }

  return {
    // The join, as a Blob of type video/webm (a File when options.name is
    // given).
    join: async (video, audio, options = {}) => (await joinWith(video, audio, options, false)).output,
    // The same, with the size of the WebAssembly memory the join ended with.
    joinReport: (video, audio, options = {}) => joinWith(video, audio, options, false),
    // The join, as bytes.
    joinBytes: async (video, audio, options = {}) => (await joinWith(video, audio, options, true)).output,
  };
}
