// Where live joins keep what they record: the origin's private file system,
// trackjoin-recordings/ID/, one file a recorder (video.webm and audio.webm,
// or recording.webm for one recorder of both), each written chunk by chunk
// as the recorder gives it. A Web Lock named after the recording, held by
// the page that records it, says it is under way. The folder is removed once
// its join is done; a folder whose lock is free belongs to a page that was
// closed, or crashed, before its join was done.
import { TrackjoinError } from '../core/caller_errors.js';

export const kRecordingsFolder = 'trackjoin-recordings';
export const recordingLock = (id) => `trackjoin-recording:${id}`;

// The files of a recording of one recorder or of two.
export const recordingFiles = (single) => (single ? ['recording.webm'] : ['video.webm', 'audio.webm']);

// A recording's id begins with the time it started (milliseconds, base 36),
// so that a list of them can say when each was made.
export const newRecordingId = () => `${Date.now().toString(36)}-${crypto.randomUUID()}`;
export const recordingStart = (id) => new Date(parseInt(id.split('-')[0], 36));

export async function recordingsFolder(create = false) {
  const root = await navigator.storage.getDirectory();
  return root.getDirectoryHandle(kRecordingsFolder, { create });
}

// Removes recording |id|'s folder. Resolves to whether it is gone.
export async function removeRecording(id) {
  try {
    await (await recordingsFolder()).removeEntry(id, { recursive: true });
    return true;
  } catch {
    return false;
  }
}

const canStore = () => Boolean(globalThis.navigator?.locks && navigator.storage?.getDirectory);

// A new recording: its id and its folder, with its lock held until
// release(); { id: null, folder: null } where the page cannot store
// recordings. The folder is made once the lock is held, so that no page
// lists it as left.
export async function claimRecording() {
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

// The folders of the recordings whose pages are gone, as [id, folder];
// none where the page cannot store recordings.
export async function leftRecordings() {
  if (!canStore()) return [];
  let folder;
  try {
    folder = await recordingsFolder();
  } catch {
    return [];
  }
  const { held = [], pending = [] } = await navigator.locks.query();
  const inUse = new Set([...held, ...pending].map((lock) => lock.name));
  const left = [];
  for await (const [id, handle] of folder.entries()) {
    if (handle.kind === 'directory' && !inUse.has(recordingLock(id))) left.push([id, handle]);
  }
  return left;
}

// The bytes recorded in |folder|, and whether it is a recording of one
// recorder.
export async function recordedSize(folder) {
  let size = 0;
  let single = false;
  for await (const [name, file] of folder.entries()) {
    if (file.kind !== 'file' || !name.endsWith('.webm')) continue;
    single ||= name === recordingFiles(true)[0];
    size += (await file.getFile()).size;
  }
  return { size, single };
}

// A small JSON file kept beside the recording's files: written whole, or
// read back (null where there is none that parses).
async function writeKept(folder, name, value) {
  const writable = await (await folder.getFileHandle(name, { create: true })).createWritable();
  await writable.write(JSON.stringify(value));
  await writable.close();
}

async function readKept(folder, name) {
  try {
    return JSON.parse(await (await (await folder.getFileHandle(name)).getFile()).text());
  } catch {
    return null;
  }
}

// The audio's offset that the recording's join applies (milliseconds), kept
// beside it so that unfinishedJoins() joins it the same; 0 where none is.
const kAudioOffsetFile = 'audio-offset.json';

export async function recordAudioOffset(folder, audioOffset) {
  try {
    await writeKept(folder, kAudioOffsetFile, { audioOffset });
  } catch {
    // The recording is gone (its join is done), or cannot be written to.
  }
}

export async function recordedAudioOffset(folder) {
  const audioOffset = (await readKept(folder, kAudioOffsetFile))?.audioOffset;
  return Number.isFinite(audioOffset) ? audioOffset : 0;
}

// Why a recording's join failed ({ code, message }), kept beside it so that
// unfinishedJoins() can say; null for a recording whose page closed first.
const kFailureFile = 'failure.json';

export const recordFailure = (folder, { code, message }) => writeKept(folder, kFailureFile, { code, message });

export async function recordedFailure(folder) {
  const kept = await readKept(folder, kFailureFile);
  return kept ? { code: String(kept.code), message: String(kept.message) } : null;
}

// What a live join that did not finish leaves of its recording, then lets it
// go: nothing when the app aborted it or nothing was recorded; else the
// recording, with why its join failed, for unfinishedJoins(). Returns the
// error to reject with: a TrackjoinError names the recording it left.
export async function leaveRecording(recording, error, appSignal) {
  if (!recording) return error;
  const aborted = appSignal?.aborted && error === appSignal.reason;
  try {
    const left = !aborted && recording.folder && (await recordedSize(recording.folder)).size > 0;
    if (!left) {
      if (recording.id) await removeRecording(recording.id);
      return error;
    }
    if (error instanceof TrackjoinError) {
      await recordFailure(recording.folder, error);
      error.recordingId = recording.id;
    } else {
      await recordFailure(recording.folder, { code: 'ABORTED', message: String(error?.message ?? error) });
    }
    return error;
  } catch {
    return error;
  } finally {
    recording.release();
  }
}
