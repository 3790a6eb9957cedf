// What a failed join rejects with.

// A failed join: `message` is the command line's message, trimmed; `code`
// a stable name for what failed.
export class TrackjoinError extends Error {
  constructor(message, code) {
    super(message);
    this.name = 'TrackjoinError';
    this.code = code;
  }
}

// The error for a failure record from the thread the join ran in
// (join_failures.js).
export function errorFromRecord({ kind, message, code }) {
  return kind === 'type' ? new TypeError(message) : new TrackjoinError(message, code);
}

export function loadFailed(what, url, reason) {
  return new TrackjoinError(`Could not load ${what} from ${url}: ${reason}`, 'LOAD_FAILED');
}

// What an aborted join rejects with: the signal's reason, as fetch does (a
// DOMException named AbortError for a plain abort()).
export function abortReason(signal) {
  return signal.reason ?? new DOMException('The join was aborted.', 'AbortError');
}
