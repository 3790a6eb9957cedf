// What a failed join rejects with, and how a failure crosses from a Worker to
// the page.

// A failed join: `message` is the command line's message, trimmed; `code`
// a stable name for what failed.
export class TrackjoinError extends Error {
  constructor(message, code) {
    super(message);
    this.name = 'TrackjoinError';
    this.code = code;
  }
}

// The core's StatusCode values, by number (core/status.h).
const coreCodes = [
  'OK',
  'VIDEO_UNREADABLE',
  'AUDIO_UNREADABLE',
  'VIDEO_NOT_WEBM',
  'AUDIO_NOT_WEBM',
  'VIDEO_DAMAGED',
  'AUDIO_DAMAGED',
  'VIDEO_TRACK_UNSUPPORTED',
  'AUDIO_TRACK_UNSUPPORTED',
  'TIME_OUT_OF_RANGE',
  'FRAME_REFUSED',
  'FRAME_UNREADABLE',
  'NO_TRACKS',
  'OUTPUT_FAILED',
];

// The error for the core's status |code| and its message. A frame that
// cannot be read fails without a message on the command line; here it gets
// one.
export function coreError(code, message) {
  const name = coreCodes[code] ?? 'ABORTED';
  const trimmed = message.trim();
  return new TrackjoinError(trimmed || 'A frame of a source could not be read.', name);
}

export function loadFailed(what, url, reason) {
  return new TrackjoinError(`Could not load ${what} from ${url}: ${reason}`, 'LOAD_FAILED');
}

// What an aborted join rejects with: the signal's reason, as fetch does (a
// DOMException named AbortError for a plain abort()).
export function abortReason(signal) {
  return signal.reason ?? new DOMException('The join was aborted.', 'AbortError');
}

// Errors as they travel in messages between threads, and back.
export function errorToMessage(error) {
  if (error instanceof TrackjoinError) return { kind: 'trackjoin', message: error.message, code: error.code };
  if (error instanceof TypeError) return { kind: 'type', message: error.message };
  return { kind: 'trackjoin', message: `The join stopped: ${error?.message ?? error}`, code: 'ABORTED' };
}

export function errorFromMessage({ kind, message, code }) {
  return kind === 'type' ? new TypeError(message) : new TrackjoinError(message, code);
}
