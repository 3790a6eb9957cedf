// A file described in the thread that calls it (the package's Worker, or
// Node's): what a join would take from it, for an app that shows files
// before it joins them.
import { coreCanWait, describeWithCore } from '../core/core.js';
import { sourceFor } from '../join/sources.js';

// Resolves to { size, video, audio, duration }: the first video track as
// { codecId, width, height }, the first audio track as { codecId,
// sampleRate, channels }, each null where there is none, and the duration
// in seconds (null when unknown). Rejects with the JoinFailure NOT_WEBM,
// DAMAGED or UNREADABLE.
export async function describeHere(module, input) {
  const source = await sourceFor(input, coreCanWait, 'file');
  let described;
  try {
    described = await describeWithCore(module, source);
  } catch (error) {
    // The core sees only a read that failed.
    throw source.failure ?? error;
  }
  const { video, audio, durationNs } = described;
  return { size: source.size, video, audio, duration: durationNs < 0 ? null : durationNs / 1e9 };
}
