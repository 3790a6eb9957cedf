// How a join reports its failure from the thread it runs in (the package's
// Worker, a worker thread, or the caller's own): a JoinFailure, sent to the
// caller as a plain record, from which the caller makes its TrackjoinError.
// Nothing here is shared with the page's modules, so that no bundler puts
// the page's code into the Worker's.

// The core's StatusCode values, by number (core/status.h); the declarations
// (types/browser.d.ts) name the same.
export const coreCodes = [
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

export class JoinFailure extends Error {
  constructor(message, code) {
    super(message);
    this.code = code;
  }
}

// The failure for the core's status |code| and its message, with the
// system's |reason| where one is known (joinFiles: Node's error). A frame
// that cannot be read fails without a message on the command line; here it
// gets one.
export function coreFailure(code, message, reason = '') {
  const trimmed = message.trim();
  const said = trimmed || (reason ? 'The join failed.' : 'A frame of a source could not be read.');
  return new JoinFailure(reason ? `${said} (${reason})` : said, coreCodes[code] ?? 'ABORTED');
}

export function failureRecord(error) {
  if (error instanceof JoinFailure) return { kind: 'trackjoin', message: error.message, code: error.code };
  if (error instanceof TypeError) return { kind: 'type', message: error.message };
  return { kind: 'trackjoin', message: `The join stopped: ${error?.message ?? error}`, code: 'ABORTED' };
}
