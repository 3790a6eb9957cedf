// Joins made while recording: joinLive takes two recorders (video and
// audio), makeSeekableLive one recorder of both, and each resolves to the
// finished File once its recorders have stopped. Every chunk is handed to a
// Worker as it comes, stored there (recording_store.js) and joined (as
// run_live_join.js says); what the page held of it can then be collected.
// The Worker's job follows jobs/job_lifecycle.js. A recording whose join
// failed, or whose page was closed first, stays stored for unfinishedJoins()
// (unfinished_joins.js), to finish or discard.
import { abortReason, TrackjoinError } from '../core/caller_errors.js';
import { runJob } from '../jobs/job_lifecycle.js';
import { acquireWorker } from '../jobs/worker_pool.js';
import { audioOffsetNanoseconds, checkOptions, optionTypes } from '../join/options.js';
import { keepReleasable } from '../join/results.js';
import { checkRecorder, containerOf, feed } from './recorders.js';
import { claimRecording, leaveRecording, recordAudioOffset, recordingFiles, removeRecording } from './recording_store.js';
import { startOffset } from './start_offset.js';

const { transfer: _notForLiveJoins, ...sharedOptionTypes } = optionTypes;
export const liveOptionTypes = {
  ...sharedOptionTypes,
  // The app's file to write the join into (as joinToFile writes).
  fileHandle: (value) => typeof value?.createWritable === 'function',
  // False for recorders that the app starts together by design: their starts
  // are not measured (start_offset.js).
  alignStarts: (value) => typeof value === 'boolean',
  // Hears the audio's offset that the join applies, in milliseconds, once
  // it is known.
  onAudioOffset: (value) => typeof value === 'function',
};

// The File a recording's join makes, named and typed after its container.
function joinedFile(output, name, container) {
  const matroska = container === 'matroska';
  return new File([output], name ?? (matroska ? 'recording.mkv' : 'recording.webm'),
    { type: matroska ? 'video/x-matroska' : 'video/webm' });
}

// Asks a live join's Worker to close the recording's files, and resolves
// once it has (or is lost), so that the page may remove or keep them.
function closedRecording(runner) {
  return new Promise((resolve) => {
    const unlisten = runner.listen({
      message(data) {
        if (data?.type !== 'discarded') return;
        unlisten();
        resolve();
      },
      lost() {
        unlisten();
        resolve();
      },
    });
    runner.post({ type: 'discard' });
  });
}

// |environment|: { compiledCore(options), pageSession(), removeEntry(session,
// name) }, the entry's own.
export function liveJoinFunctions(environment) {
  async function startLive(recorders, options) {
    checkOptions(options, liveOptionTypes);
    const single = recorders.length === 1;
    const whats = single ? ['recording'] : ['video', 'audio'];
    if (!single && recorders[0] === recorders[1]) {
      throw new TypeError('trackjoin: one recorder of both video and audio is joined by makeSeekableLive');
    }
    recorders.forEach((recorder, k) => checkRecorder(recorder, whats[k]));
    if (options.signal?.aborted) throw abortReason(options.signal);

    // The join ends early by the app's abort, or by a recorder that fails
    // or records what cannot be joined.
    const ending = new AbortController();
    const endWith = (error) => {
      if (!ending.signal.aborted) ending.abort(error);
    };
    const onAppAbort = () => endWith(abortReason(options.signal));
    options.signal?.addEventListener('abort', onAppAbort, { once: true });

    // The recorders are listened to at once, before anything is awaited, so
    // that no chunk is missed; what comes before the Worker is ready waits.
    // So does a recorder's failure: the chunks it gave first are stored
    // before the join ends, and stay with its recording.
    const queued = [];
    let post = (message) => queued.push(message);
    let posted = false;
    let recorderFailure = null;
    const failRecorder = (error) => {
      recorderFailure ??= error;
      if (posted) endWith(recorderFailure);
    };
    let container = 'webm';
    const offset = startOffset(recorders, options);
    offset.known.then((audioOffset) => {
      if (offset.measured) post({ type: 'offset', audioOffsetNs: audioOffsetNanoseconds(audioOffset) });
      options.onAudioOffset?.(audioOffset);
    });
    const stops = recorders.map((recorder, source) => feed(recorder, {
      onStart: (mimeType, startedAt) => {
        offset.started(source, startedAt);
        const started = containerOf(mimeType);
        if (started === 'matroska') container = started;
        if (!started) {
          failRecorder(new TrackjoinError(`The ${whats[source]} recorder records ${mimeType}, not WebM or Matroska.`,
            source === 1 ? 'AUDIO_NOT_WEBM' : 'VIDEO_NOT_WEBM'));
        }
      },
      onChunk: (chunk) => post({ type: 'chunk', source, chunk }),
      onEnd: () => post({ type: 'end', source }),
      onFailure: (error) => failRecorder(new TrackjoinError(
        `The ${whats[source]} recorder failed: ${error?.message ?? error}`, 'RECORDER_FAILED')),
    }));

    let recording = null;
    let session = null;
    let entry = null;  // the private file the join writes, if any
    try {
      const module = await environment.compiledCore(options);
      session = await environment.pageSession();
      recording = await claimRecording();
      // Kept with the recording, for unfinishedJoins() to join it as here.
      const { folder } = recording;
      offset.known.then((audioOffset) => folder && audioOffset && recordAudioOffset(folder, audioOffset));
      const { runner, handBack } = await acquireWorker(options.workerURL, ending.signal);
      const joining = runJob(runner, {
        message: {
          type: 'live', module, session, single, recordingFolder: recording.folder,
          // A measured offset follows in an 'offset' message, once both
          // recorders have started.
          audioOffsetNs: offset.measured ? null : audioOffsetNanoseconds(options.audioOffset),
          recordingFiles: recordingFiles(single), fileHandle: options.fileHandle,
          preferPrivate: options.storage !== 'memory', wantsProgress: Boolean(options.onProgress),
        },
      }, {
        signal: ending.signal,
        onProgress: (data) => options.onProgress?.(data.seconds, data.recorded),
        onMessage: (data) => {
          if (data.type === 'entry') entry = data.name;
        },
        stop: closedRecording,
        undo: () => entry && environment.removeEntry(session, entry),
        // A live join's Worker ends with its join.
        handBack: (ended) => handBack(ended, false),
      });
      for (const message of queued) runner.post(message);
      post = (message) => runner.post(message);
      posted = true;
      if (recorderFailure) endWith(recorderFailure);
      const joined = await joining;
      post = () => {};
      // The File is the join's own: the recording goes, after it is handed
      // over.
      removeRecording(recording.id).finally(recording.release);
      // Written into the app's file, the join is that file's.
      if (options.fileHandle) return options.fileHandle.getFile();
      const file = joinedFile(joined.output, options.name, container);
      if (joined.entry) keepReleasable(file, () => environment.removeEntry(session, joined.entry));
      return file;
    } catch (error) {
      post = () => {};
      throw await leaveRecording(recording, error, options.signal);
    } finally {
      stops.forEach((stop) => stop());
      options.signal?.removeEventListener('abort', onAppAbort);
    }
  }

  return {
    joinLive: (video, audio, options = {}) => startLive([video, audio], options),
    makeSeekableLive: (recording, options = {}) => startLive([recording], options),
  };
}
