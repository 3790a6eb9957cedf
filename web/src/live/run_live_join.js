// A live join in the thread that runs it (the package's Worker, or a Worker
// of the app's own): the recorders' chunks are handed over as they come
// (append, end) and the core joins them as they are stored, waiting for the
// next where it has joined all there is. Where the core cannot wait (no JS
// Promise Integration) the chunks are stored until the recorders stop, and
// joined then.
import { coreCanWait, runCore } from '../core/core.js';
import { JoinFailure } from '../core/join_failures.js';
import { JoinedTimeMeter } from '../join/progress.js';
import { couldNotHold, outputsFor } from '../join/run_join.js';
import { RecordingSource } from './growing_sources.js';

// Sync access handles to the recording's files, |names| in |folder|, or
// nulls where there is no folder, or no private file system for Workers.
async function openRecordingFiles(folder, names) {
  const nothing = names.map(() => null);
  if (!folder || typeof FileSystemFileHandle !== 'function' ||
      typeof FileSystemFileHandle.prototype.createSyncAccessHandle !== 'function') return nothing;
  try {
    return await Promise.all(names.map(async (name) =>
      (await folder.getFileHandle(name, { create: true })).createSyncAccessHandle()));
  } catch {
    return nothing;
  }
}

// The outputs a Blob join would try (join/run_join.js), in its order: the
// app's file; a file of the page load's session in the private file system,
// unless storage is 'memory'; a Blob in memory. A live join grows from
// nothing. Each call gives the next that can be had, or null.
function liveOutputs(job, onEntry) {
  const makers = outputsFor(job, 0);
  return async () => {
    while (makers.length) {
      const output = await makers.shift()();
      if (!output) continue;
      if (output.name) onEntry?.(output.name);
      return output;
    }
    return null;
  };
}

// Whether a live join that failed with |error| may join once its
// recordings are whole: the core's failure to read a recording, not the
// output's, nor a chunk that could not be read.
function mayJoinOnceWhole(error, sources) {
  return error instanceof JoinFailure && !['OUTPUT_FAILED', 'ABORTED'].includes(error.code) &&
    sources.every((source) => !source.failure);
}

// What of the recording is kept where, once its join cannot go on.
function keptWhere(sources) {
  const inFile = sources.reduce((total, source) => total + source.inFile, 0);
  const inMemory = sources.reduce((total, source) => total + source.size - source.inFile, 0);
  const kept = `The recording keeps ${inFile} bytes in the origin's private file system`;
  return inMemory ? `${kept}; the ${inMemory} bytes after them, held in memory, go with the join.` : `${kept}.`;
}

// |job|: { recordingFolder (a FileSystemDirectoryHandle, or null),
// recordingFiles (the names of its files: one, or video and audio), single
// (one recorder of both), fileHandle, session, preferPrivate, audioOffsetNs
// (a BigInt, or null until setAudioOffset() gives it) }. |onProgress| hears
// the recorded time joined; |onEntry| the name of the private file the join
// goes to. Returns { append(source, chunk), end(source),
// setAudioOffset(ns), discard(), done }: |source| is 0 (the video recorder,
// or the one recorder) or 1 (audio); |done| resolves as joinHere's result
// does once the recorders have stopped. The recording's files are closed
// when the join ends, so that the page can remove them (or leave them, when
// the join failed).
export async function startLiveJoin(module, job, { onProgress, onEntry } = {}) {
  const whats = job.single ? ['recording'] : ['video', 'audio'];
  const accesses = await openRecordingFiles(job.recordingFolder, job.recordingFiles);
  const sources = accesses.map((access, k) => new RecordingSource(access, whats[k]));
  const [videoSource, audioSource = videoSource] = sources;
  let nextOutput = liveOutputs(job, onEntry);
  let output = await nextOutput();
  const meter = onProgress ? new JoinedTimeMeter(onProgress) : null;
  // Nothing is joined before the offset is known: the recorders' starts,
  // which come before their first chunks, give it.
  let setAudioOffset = () => {};
  const audioOffsetKnown = job.audioOffsetNs === null
    ? new Promise((resolve) => { setAudioOffset = resolve; })
    : Promise.resolve(job.audioOffsetNs);
  let audioOffsetNs = 0n;
  const closeSources = () => sources.forEach((source) => source.close());
  const whole = () => Promise.all(sources.map((source) => source.whenComplete()));
  // The core's join into |output|. A chunk that could not be read or stored
  // is the failure, also where the core joined what came before it: a join
  // that ends there would be short.
  const joinInto = async (progress) => {
    let wasmMemoryBytes;
    try {
      wasmMemoryBytes = await runCore(module, videoSource, audioSource, output, progress, audioOffsetNs);
    } catch (error) {
      throw videoSource.failure ?? audioSource.failure ?? error;
    }
    const failure = videoSource.failure ?? audioSource.failure;
    if (failure) throw failure;
    return wasmMemoryBytes;
  };
  // The join, made again into the next output where one could not hold it.
  const joinIntoOutputs = async (firstProgress) => {
    const refusals = [];
    for (let progress = firstProgress; ; progress = null) {
      try {
        return await joinInto(progress);
      } catch (error) {
        const refusal = couldNotHold(output, error);
        if (!refusal) throw error;
        refusals.push(refusal);
        await output.discard?.();
        output = await nextOutput();
        if (!output) {
          throw new JoinFailure(`The join could not be written: ${refusals.join(', and ')}. ${keptWhere(sources)}`,
            'OUTPUT_FAILED');
        }
      }
    }
  };

  const done = (async () => {
    try {
      audioOffsetNs = await audioOffsetKnown;
      if (!coreCanWait) await whole();
      const grows = sources.some((source) => !source.complete);
      let wasmMemoryBytes;
      try {
        wasmMemoryBytes = await joinIntoOutputs(meter);
      } catch (error) {
        if (!grows || !mayJoinOnceWhole(error, sources)) throw error;
        // A few malformed recordings read otherwise while the parser cannot
        // know where they end: such a one is joined again once whole, as
        // join() joins it.
        await whole();
        await output.discard?.();
        nextOutput = liveOutputs(job, onEntry);
        output = await nextOutput();
        wasmMemoryBytes = await joinIntoOutputs(null);
      }
      const result = await output.result();
      meter?.finish();
      closeSources();
      return { output: result, wasmMemoryBytes, entry: output.name ?? null };
    } catch (error) {
      closeSources();
      await output?.discard?.();
      throw error;
    }
  })();

  return {
    append: (source, chunk) => sources[source].append(chunk),
    end: (source) => sources[source].end(),
    setAudioOffset: (ns) => setAudioOffset(ns),
    // The chunks handed over are stored first: a join that ends early (its
    // recorder failed) leaves them with its recording.
    async discard() {
      await Promise.all(sources.map((source) => source.stored));
      closeSources();
      await output?.discard?.();
    },
    done,
  };
}
