// Joins made while recording: joinLive takes two recorders (video and
// audio), makeSeekableLive one recorder of both, and each resolves to the
// finished File once its recorders have stopped. Every chunk is handed to a
// Worker as it comes, stored there (recordings_folder.js) and joined (as
// live_here.js says); what the page held of it can then be collected. A
// recording whose page was closed before its join was done stays stored:
// unfinishedJoins() lists such recordings, to finish or discard.
import { abortReason, errorFromRecord, TrackjoinError } from './errors.js';
import { checkOptions, optionTypes } from './options.js';
import { checkRecorder, feed } from './recorder_feeds.js';
import {
  newRecordingId, recordingFiles, recordingLock, recordingsFolder, recordingStart, removeRecording,
} from './recordings_folder.js';
import { keepReleasable } from './results.js';
import { startedWorker } from './worker_pool.js';

const { transfer: _notForLiveJoins, ...sharedOptionTypes } = optionTypes;
export const liveOptionTypes = {
  ...sharedOptionTypes,
  // The app's file to write the join into (as joinToFile writes).
  fileHandle: (value) => typeof value?.createWritable === 'function',
};

const canStore = () => Boolean(globalThis.navigator?.locks && navigator.storage?.getDirectory);

// A new recording: its id and its folder, with its lock held until
// release(); { id: null, folder: null } where the page cannot store
// recordings. The folder is made once the lock is held, so that no page
// lists it as left.
async function claimRecording() {
  const none = { id: null, folder: null, release() {} };
  if (!canStore()) return none;
  const id = newRecordingId();
  let release;
  await new Promise((granted) => {
    navigator.locks.request(recordingLock(id), () => {
      granted();
      return new Promise((resolve) => { release = resolve; });
    });
  });
  try {
    const folder = await (await recordingsFolder(true)).getDirectoryHandle(id, { create: true });
    return { id, folder, release };
  } catch {
    release();
    return none;
  }
}

// |environment|: { compiledCore(options), pageSession(), removeEntry(session,
// name), join }, the entry's own.
export function liveJoinFunctions(environment) {
  async function startLive(recorders, options) {
    checkOptions(options, liveOptionTypes);
    const single = recorders.length === 1;
    recorders.forEach((recorder, k) => checkRecorder(recorder, single ? 'recording' : ['video', 'audio'][k]));
    if (options.signal?.aborted) throw abortReason(options.signal);

    // The recorders are listened to at once, before anything is awaited, so
    // that no chunk is missed; what comes before the Worker is ready waits.
    const queued = [];
    let post = (message) => queued.push(message);
    let failRecorder;
    const recorderFailure = new Promise((resolve) => { failRecorder = resolve; });
    const stops = recorders.map((recorder, source) => feed(recorder, {
      onChunk: (chunk) => post({ type: 'chunk', source, chunk }),
      onEnd: () => post({ type: 'end', source }),
      onFailure: (error) => failRecorder({ error, source }),
    }));
    const stopListening = () => stops.forEach((stop) => stop());

    let recording = null;
    let worker = null;
    let posted = false;  // whether the Worker has the job
    // Set once the recording is being removed: its lock goes when it is gone.
    let removing = false;
    const removeThenRelease = async () => {
      removing = true;
      if (recording.id) await removeRecording(recording.id);
      recording.release();
    };
    try {
      const module = await environment.compiledCore(options);
      const session = await environment.pageSession();
      recording = await claimRecording();
      ({ worker } = await startedWorker(options.workerURL));
      if (options.signal?.aborted) throw abortReason(options.signal);
      const job = {
        type: 'live', module, session, single, recordingFolder: recording.folder, recordingFiles: recordingFiles(single),
        fileHandle: options.fileHandle, preferPrivate: options.storage !== 'memory',
        wantsProgress: Boolean(options.onProgress),
      };
      worker.postMessage(job);
      posted = true;
      for (const message of queued) worker.postMessage(message);
      post = (message) => worker.postMessage(message);
      const joined = await followWorker(worker, session, options, recorderFailure.then(({ error, source }) => {
        const what = single ? 'recording' : ['video', 'audio'][source];
        return new TrackjoinError(`The ${what} recorder failed: ${error?.message ?? error}`,
          source === 1 ? 'AUDIO_UNREADABLE' : 'VIDEO_UNREADABLE');
      }), {
        onDiscard: () => { removing = true; },
        onDiscarded: (keepRecording) => (keepRecording ? recording.release() : removeThenRelease()),
      });
      // The File is the join's own: the recording goes, after it is handed over.
      removeThenRelease();
      return joined;
    } catch (error) {
      // A discarded join's Worker closes the recording's files first; a
      // recording no Worker was given is removed.
      if (!removing) worker?.terminate();
      if (!posted && recording) removeThenRelease();
      throw error;
    } finally {
      stopListening();
      if (!removing) recording?.release();
    }
  }

  // Resolves to the finished File once the Worker is done. An abort
  // discards the join and its recording; a recorder that failed
  // (|recorderFailure| resolves to its error) ends the join with that error
  // and leaves its recording, as a join that fails does, for
  // unfinishedJoins() to list. onDiscard() is told at once that the Worker
  // is being stopped, onDiscarded(keepRecording) once it has closed the
  // recording's files.
  function followWorker(worker, session, options, recorderFailure, { onDiscard, onDiscarded }) {
    const { signal } = options;
    return new Promise((resolve, reject) => {
      let entry = null;
      let settled = false;
      const end = () => {
        settled = true;
        signal?.removeEventListener('abort', onAbort);
        worker.onmessage = null;
      };
      const discard = (reason, keepRecording) => {
        end();
        onDiscard();
        reject(reason);
        // The Worker closes the recording's files, then ends.
        worker.onmessage = ({ data }) => {
          if (data.type !== 'discarded') return;
          worker.terminate();
          onDiscarded(keepRecording);
        };
        worker.postMessage({ type: 'discard' });
      };
      const onAbort = () => discard(abortReason(signal), false);
      signal?.addEventListener('abort', onAbort, { once: true });
      recorderFailure.then((error) => { if (!settled) discard(error, true); });
      worker.onmessage = ({ data }) => {
        if (data.type === 'progress') {
          options.onProgress?.(data.seconds);
          return;
        }
        if (data.type === 'entry') {
          entry = data.name;
          return;
        }
        end();
        worker.terminate();
        if (data.type !== 'done') {
          reject(errorFromRecord(data.error));
          return;
        }
        // Written into the app's file, the join is that file's.
        if (options.fileHandle) {
          resolve(options.fileHandle.getFile());
          return;
        }
        const file = new File([data.output], options.name ?? 'recording.webm', { type: 'video/webm' });
        if (data.entry) keepReleasable(file, () => environment.removeEntry(session, entry));
        resolve(file);
      };
      worker.onerror = (event) => {
        event.preventDefault?.();
        end();
        worker.terminate();
        reject(new TrackjoinError(`The join stopped: ${event.message ?? 'its Worker failed'}`, 'ABORTED'));
      };
    });
  }

  // A recording left by a page that was closed before its join was done.
  class UnfinishedJoin {
    constructor(id, single, size) {
      this.id = id;
      this.startedAt = recordingStart(id);
      this.recorders = single ? 1 : 2;
      this.size = size;  // bytes recorded
    }

    // Joins what was recorded, as a recording cut where it stopped: every
    // frame whole before the cut, with Duration and Cues. Resolves to the
    // File (as join's options say); the recording is then removed.
    finish(options = {}) {
      return this.whileHeld(async (folder) => {
        const files = await Promise.all(recordingFiles(this.recorders === 1).map(async (name) =>
          (await folder.getFileHandle(name)).getFile()));
        const [video, audio = video] = files;
        const joined = await environment.join(video, audio, { name: 'recording.webm', ...options });
        await removeRecording(this.id);
        return joined;
      });
    }

    // Removes the recording. Resolves to whether it is gone.
    discard() {
      return this.whileHeld(() => removeRecording(this.id));
    }

    whileHeld(use) {
      return navigator.locks.request(recordingLock(this.id), { ifAvailable: true }, async (lock) => {
        if (!lock) throw new TrackjoinError('The recording is in use by another page or call.', 'RECORDING_IN_USE');
        return use(await (await recordingsFolder()).getDirectoryHandle(this.id));
      });
    }
  }

  // The recordings whose page was closed, or crashed, before their join was
  // done, oldest first.
  async function unfinishedJoins() {
    if (!canStore()) return [];
    let folder;
    try {
      folder = await recordingsFolder();
    } catch {
      return [];
    }
    const { held = [], pending = [] } = await navigator.locks.query();
    const inUse = new Set([...held, ...pending].map((lock) => lock.name));
    const found = [];
    for await (const [id, handle] of folder.entries()) {
      if (handle.kind !== 'directory' || inUse.has(recordingLock(id))) continue;
      let size = 0;
      let single = false;
      for await (const [name, file] of handle.entries()) {
        if (file.kind !== 'file') continue;
        single ||= name === recordingFiles(true)[0];
        size += (await file.getFile()).size;
      }
      found.push(new UnfinishedJoin(id, single, size));
    }
    return found.sort((a, b) => a.startedAt - b.startedAt);
  }

  return {
    joinLive: (video, audio, options = {}) => startLive([video, audio], options),
    makeSeekableLive: (recording, options = {}) => startLive([recording], options),
    unfinishedJoins,
  };
}
