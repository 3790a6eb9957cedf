// Types of the trackjoin package.

/** What a join takes: a whole WebM file. */
export type WebmInput = Blob | ArrayBuffer | Uint8Array;

/**
 * Joins the first video track of `video` and the first audio track of `audio`
 * into a new WebM file, without re-encoding. In a page the join runs in a
 * Worker. Rejects with a TrackjoinError when the join fails.
 */
export function join(video: WebmInput, audio: WebmInput): Promise<Blob>;

/** The same join, with the size of the WebAssembly memory it ended with. */
export function joinReport(video: WebmInput, audio: WebmInput): Promise<{ output: Blob; wasmMemoryBytes: number }>;

/** The same join, as bytes. */
export function joinBytes(video: WebmInput, audio: WebmInput): Promise<Uint8Array>;

/**
 * Node only: joins two files into a third, read and written in place, so an
 * hour-long recording takes no more memory than a short one. The output is
 * replaced only once the join is whole.
 */
export function joinFiles(videoPath: string, audioPath: string, outputPath: string): Promise<{ wasmMemoryBytes: number }>;

export type TrackjoinErrorCode =
  | 'VIDEO_UNREADABLE'
  | 'AUDIO_UNREADABLE'
  | 'VIDEO_NOT_WEBM'
  | 'AUDIO_NOT_WEBM'
  | 'VIDEO_DAMAGED'
  | 'AUDIO_DAMAGED'
  | 'VIDEO_TRACK_UNSUPPORTED'
  | 'AUDIO_TRACK_UNSUPPORTED'
  | 'TIME_OUT_OF_RANGE'
  | 'FRAME_REFUSED'
  | 'FRAME_UNREADABLE'
  | 'OUTPUT_FAILED'
  | 'ABORTED'
  | 'FAILED';

/** A failed join: `message` is the command line's message, trimmed. */
export class TrackjoinError extends Error {
  readonly name: 'TrackjoinError';
  readonly code: TrackjoinErrorCode;
}
