// Recordings that live joins left: their page was closed, or crashed,
// before the join was done, or the join failed (then the entry says why).
// unfinishedJoins() lists them, to finish or discard; a recording of no
// bytes is removed instead.
import { TrackjoinError } from '../core/caller_errors.js';
import {
  leftRecordings, recordedAudioOffset, recordedFailure, recordedSize, recordingFiles, recordingLock, recordingsFolder, recordingStart,
  removeRecording,
} from './recording_store.js';

const gone = () => new TrackjoinError('The recording is gone: another page or call finished or discarded it.',
  'RECORDING_GONE');

// |environment|: { join, endedSessionsRemoved() }, the entry's own.
export function unfinishedJoinFunctions(environment) {
  class UnfinishedJoin {
    constructor(id, single, size, failure, audioOffset) {
      this.id = id;
      this.startedAt = recordingStart(id);
      this.recorders = single ? 1 : 2;
      this.size = size;  // bytes recorded
      this.failure = failure;  // { code, message } of the join that failed, or null
      this.audioOffset = audioOffset;  // milliseconds, as its live join applied it
    }

    // Joins what was recorded, as a recording cut where it stopped: every
    // frame whole before the cut, with Duration and Cues, and the audio at
    // the live join's offset (options.audioOffset adds to it). Resolves to
    // the File (as join's options say); the recording is then removed.
    finish(options = {}) {
      return this.whileHeld(async (folder) => {
        if (!folder) throw gone();
        let files;
        try {
          files = await Promise.all(recordingFiles(this.recorders === 1).map(async (name) =>
            (await folder.getFileHandle(name)).getFile()));
        } catch {
          throw gone();
        }
        const [video, audio = video] = files;
        const audioOffset = this.audioOffset + (options.audioOffset ?? 0);
        const joined = await environment.join(video, audio, { name: 'recording.webm', ...options, audioOffset });
        await removeRecording(this.id);
        return joined;
      });
    }

    // Removes the recording, and the part of its join that its page had
    // written. Resolves to whether this call removed it.
    discard() {
      return this.whileHeld(async (folder) => {
        await environment.endedSessionsRemoved();
        return folder ? removeRecording(this.id) : false;
      });
    }

    // Runs |use(folder)| holding the recording's lock; |folder| is null once
    // the recording is gone.
    whileHeld(use) {
      return navigator.locks.request(recordingLock(this.id), { ifAvailable: true }, async (lock) => {
        if (!lock) throw new TrackjoinError('The recording is in use by another page or call.', 'RECORDING_IN_USE');
        let folder = null;
        try {
          folder = await (await recordingsFolder()).getDirectoryHandle(this.id);
        } catch {
          // Gone.
        }
        return use(folder);
      });
    }
  }

  // The recordings left unfinished, oldest first, once what ended page
  // loads left of their joins is removed.
  async function unfinishedJoins() {
    await environment.endedSessionsRemoved();
    const found = [];
    for (const [id, folder] of await leftRecordings()) {
      const { size, single } = await recordedSize(folder);
      if (size === 0) {
        await navigator.locks.request(recordingLock(id), { ifAvailable: true }, (lock) => lock && removeRecording(id));
        continue;
      }
      found.push(new UnfinishedJoin(id, single, size, await recordedFailure(folder), await recordedAudioOffset(folder)));
    }
    return found.sort((a, b) => a.startedAt - b.startedAt);
  }

  return { unfinishedJoins };
}
