// A live join in the thread that runs it (the package's Worker, or a Worker
// of the app's own): the recorders' chunks are handed over as they come
// (append, end) and the core joins them as they are stored, waiting for the
// next where it has joined all there is. Where the core cannot wait (no JS
// Promise Integration) the chunks are stored until the recorders stop, and
// joined then.
import { coreCanWait, runCore } from './core.js';
import { JoinFailure } from './failures.js';
import { outputsFor } from './join_here.js';
import { JoinedTimeMeter } from './progress.js';
import { RecordingSource } from './recording_sources.js';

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

// The first output a Blob join would try (join_here.js): the app's file; a
// file of the page load's session in the private file system, unless storage
// is 'memory'; else a Blob in memory. A live join grows from nothing.
async function liveOutput(job) {
  for (const makeOutput of outputsFor(job, 0)) {
    const output = await makeOutput();
    if (output) return output;
  }
  return null;
}

// Whether a live join that failed with |error| may join once its
// recordings are whole: the core's failure to read a recording, not the
// output's, nor a chunk that could not be read.
function mayJoinOnceWhole(error, sources) {
  return error instanceof JoinFailure && !['OUTPUT_FAILED', 'ABORTED'].includes(error.code) &&
    sources.every((source) => !source.failure);
}

// |job|: { recordingFolder (a FileSystemDirectoryHandle, or null),
// recordingFiles (the names of its files: one, or video and audio), single
// (one recorder of both), fileHandle, session, preferPrivate }. |onProgress|
// hears the recorded time joined; |onEntry| the name of the private file the
// join goes to. Returns { append(source, chunk), end(source), discard(),
// done }: |source| is 0 (the video recorder, or the one recorder) or 1
// (audio); |done| resolves as joinHere's result does once the recorders have
// stopped. The recording's files are closed when the join ends, so that the
// page can remove them (or leave them, when the join failed).
export async function startLiveJoin(module, job, { onProgress, onEntry } = {}) {
  const whats = job.single ? ['recording'] : ['video', 'audio'];
  const accesses = await openRecordingFiles(job.recordingFolder, job.recordingFiles);
  const sources = accesses.map((access, k) => new RecordingSource(access, whats[k]));
  const [videoSource, audioSource = videoSource] = sources;
  let output = await liveOutput(job);
  if (output.name) onEntry?.(output.name);
  const meter = onProgress ? new JoinedTimeMeter(onProgress) : null;
  const closeSources = () => sources.forEach((source) => source.close());
  const whole = () => Promise.all(sources.map((source) => source.whenComplete()));
  // The core's join into |output|. A chunk that could not be read is the
  // failure: the core saw a recording that ended there.
  const joinInto = async (progress) => {
    try {
      return await runCore(module, videoSource, audioSource, output, progress);
    } catch (error) {
      throw videoSource.failure ?? audioSource.failure ?? error;
    }
  };

  const done = (async () => {
    try {
      if (!coreCanWait) await whole();
      const grows = sources.some((source) => !source.complete);
      let wasmMemoryBytes;
      try {
        wasmMemoryBytes = await joinInto(meter);
      } catch (error) {
        if (!grows || !mayJoinOnceWhole(error, sources)) throw error;
        // A few malformed recordings read otherwise while the parser cannot
        // know where they end: such a one is joined again once whole, as
        // join() joins it.
        await whole();
        await output.discard?.();
        output = await liveOutput(job);
        if (output.name) onEntry?.(output.name);
        wasmMemoryBytes = await joinInto(null);
      }
      const result = await output.result();
      meter?.finish();
      closeSources();
      return { output: result, wasmMemoryBytes, entry: output.name ?? null };
    } catch (error) {
      closeSources();
      await output.discard?.();
      throw error;
    }
  })();

  return {
    append: (source, chunk) => sources[source].append(chunk),
    end: (source) => sources[source].end(),
    async discard() {
      closeSources();
      await output.discard?.();
    },
    done,
  };
}
