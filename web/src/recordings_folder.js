// Where live joins keep what they record: the origin's private file system,
// trackjoin-recordings/ID/, one file a recorder (video.webm and audio.webm,
// or recording.webm for one recorder of both), each written chunk by chunk
// as the recorder gives it. A Web Lock named after the recording, held by
// the page that records it, says it is under way. The folder is removed once
// its join is done; a folder whose lock is free belongs to a page that was
// closed, or crashed, before its join was done.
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
