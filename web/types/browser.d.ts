// Types of the trackjoin package in browsers (and any other JavaScript
// runtime without Node's file system). They are also what TypeScript's
// `bundler` resolution finds for server code (a Next.js route handler): that
// resolution knows no `node` export condition. So they declare joinFiles as
// well, callable where the program has Node's types, and they check in any
// program (skipLibCheck off): whatever they take from the DOM lib (the file
// handle of joinToFile, WebAssembly.Module) is looked up, and stands in
// where the program has none (Node's types declare neither).

/** What a join takes: a whole WebM file. */
export type WebmInput = Blob | ArrayBuffer | Uint8Array;

/** A FileSystemFileHandle, where the program's libs declare one (DOM, WebWorker); else nothing is one. */
export type FileHandle = typeof globalThis extends { FileSystemFileHandle: { prototype: infer Handle } } ? Handle : never;

/** A WebAssembly.Module, where the program's libs declare it (DOM, WebWorker); else any object. */
export type WasmModule = typeof globalThis extends { WebAssembly: { Module: { prototype: infer Module } } } ? Module : object;

/**
 * Joined bytes: a Uint8Array over an ArrayBuffer, never a shared one, so that
 * they go wherever a BufferSource or a BlobPart is wanted. That is
 * `Uint8Array<ArrayBuffer>` from TypeScript 5.7, whose typed arrays are
 * generic (and whose `slice()` returns one), and a plain Uint8Array before.
 */
export type JoinedBytes = ReturnType<Uint8Array['slice']>;

/** A Trusted Types TrustedScriptURL (declared here so that no Trusted Types typings are needed). */
export interface TrustedScriptURLLike {
  toString(): string;
}

export interface JoinOptions {
  /** Aborting rejects the join with the signal's reason (an AbortError DOMException for `abort()`) and ends its work at once. */
  signal?: AbortSignal;
  /** Called with the share of the sources read, from 0 to 1, at most about ten times a second; the last call is 1. */
  onProgress?: (fraction: number) => void;
  /** Where the WebAssembly core is served from, when not from the package's own JavaScript (a CDN, an asset copied by hand). */
  wasmURL?: string | URL;
  /** A core the caller compiled from trackjoin.wasm. */
  wasmModule?: WasmModule;
  /** Where the package's Worker entry (`trackjoin/worker`) is served from, when the bundler does not place it. */
  workerURL?: string | URL | TrustedScriptURLLike;
  /** Move ArrayBuffer and Uint8Array sources into the join's Worker instead of copying them: their buffers are detached. */
  transfer?: boolean;
  /**
   * Plays the audio this many milliseconds later against the video (to the
   * microsecond), as the command line's `--audio-offset`; negative plays the
   * video later instead, so that no time is negative. Every frame is kept;
   * 0 (the default) is the join at the sources' own times. Out of range
   * (beyond 9223372036854.775 ms either way): a RangeError.
   */
  audioOffset?: number;
}

export interface BlobJoinOptions extends JoinOptions {
  /** The result is a File of this name. */
  name?: string;
  /**
   * Where the result's bytes are kept. 'memory' (the default): a Blob the
   * browser frees once nothing refers to it. 'opfs': a file of the origin's
   * private file system, faster to write in Chromium and held on disk until
   * `release(result)` or the next page load; where that storage is missing,
   * too small, or refuses a write, the result is in memory instead.
   */
  storage?: 'memory' | 'opfs';
}

/**
 * Joins the first video track of `video` and the first audio track of `audio`
 * into a new WebM file (type video/webm), without re-encoding. In a page the
 * join runs in a Worker. The result is in memory, or with `storage: 'opfs'`
 * a file of the origin's private file system, held until `release(result)`.
 * Rejects with a TrackjoinError when the join fails.
 */
export function join(video: WebmInput, audio: WebmInput, options: BlobJoinOptions & { name: string }): Promise<File>;
export function join(video: WebmInput, audio: WebmInput, options?: BlobJoinOptions): Promise<Blob>;

/**
 * A recording that holds video and audio in one file, as one MediaRecorder
 * writes it (no Duration, no Cues), made seekable: the same tracks with
 * Duration and Cues, every frame as recorded. It is the join of the
 * recording with itself, `join(recording, recording, options)`.
 */
export function makeSeekable(recording: WebmInput, options: BlobJoinOptions & { name: string }): Promise<File>;
export function makeSeekable(recording: WebmInput, options?: BlobJoinOptions): Promise<Blob>;

/** The same join, with the size of the WebAssembly memory it ended with. */
export function joinReport(video: WebmInput, audio: WebmInput, options?: BlobJoinOptions): Promise<{ output: Blob; wasmMemoryBytes: number }>;

/** The same join, as bytes. */
export function joinBytes(video: WebmInput, audio: WebmInput, options?: JoinOptions): Promise<JoinedBytes>;

/**
 * The same join, written into a file the app owns (a FileSystemFileHandle of
 * the origin's private file system, or one from showSaveFilePicker), so that
 * a long join is never held in memory. The file is committed whole, or left
 * as it was when the join fails or is aborted.
 */
export function joinToFile(video: WebmInput, audio: WebmInput, fileHandle: FileHandle,
  options?: JoinOptions): Promise<{ wasmMemoryBytes: number }>;

/**
 * Removes the private file that holds a result of `join` or `joinReport`
 * made with `storage: 'opfs'`; the result (and any object URL made from it)
 * then no longer reads. Resolves to true when its file was removed, false
 * for a result that holds none (in memory, or released already) or whose
 * file could not be removed now (the next page load removes it).
 */
export function release(result: Blob): Promise<boolean>;

/** What a join would take from a file, as `describe` reads it. */
export interface FileDescription {
  /** In bytes. */
  size: number;
  /** The first video track, which a join of this file as the video source takes; null when there is none. */
  video: { codecId: string; width: number; height: number } | null;
  /** The first audio track, which a join of this file as the audio source takes; null when there is none. */
  audio: { codecId: string; sampleRate: number; channels: number } | null;
  /** In seconds: the file's Duration, or the time of its last frame (recordings have none); null when unknown. */
  duration: number | null;
}

/**
 * Reads a file's tracks and duration, as a join would read them, so that an
 * app can show which file is the video and which the audio before it joins
 * them. Rejects with the TrackjoinError `NOT_WEBM`, `DAMAGED` or
 * `UNREADABLE` for a file that no join could take.
 */
export function describe(input: WebmInput,
  options?: Pick<JoinOptions, 'signal' | 'wasmURL' | 'wasmModule' | 'workerURL'>): Promise<FileDescription>;

/** A MediaRecorder, where the program's libs declare one (DOM); else nothing is one. */
export type MediaRecorderLike = typeof globalThis extends { MediaRecorder: { prototype: infer Recorder } } ? Recorder : never;

/** A ReadableStream, where the program's libs declare one; else nothing is one. */
export type ChunkStream = typeof globalThis extends { ReadableStream: { prototype: infer Stream } } ? Stream : never;

/**
 * What a live join takes: a MediaRecorder of WebM or Matroska, handed over
 * while it is inactive (one that records already, records another type, or
 * is given to another live join is refused with a TypeError), or a
 * ReadableStream of the WebM chunks of any other recorder (Blobs or bytes),
 * which ends when the recording does.
 */
export type Recorder = MediaRecorderLike | ChunkStream;

export interface LiveJoinOptions {
  /** Aborting rejects the join with the signal's reason and removes what it stored; the recorders go on. */
  signal?: AbortSignal;
  /**
   * Called with the recorded time joined so far, in seconds, at most about
   * ten times a second, and with the time of the last frame joined of each
   * track (null before its first): a track that stopped early (a camera
   * unplugged) stays where it stopped while the other goes on.
   */
  onProgress?: (seconds: number, recorded: { video: number | null; audio: number | null }) => void;
  /** The File's name; 'recording.webm' when not given ('recording.mkv' for a Matroska recorder). */
  name?: string;
  /**
   * Where the join is written while it records. 'opfs' (the default): a file
   * of the origin's private file system, held until `release(result)` or the
   * next page load; where that storage is missing or too small, memory.
   * 'memory': a Blob in memory, which grows with the recording.
   */
  storage?: 'memory' | 'opfs';
  /** The app's file to write the join into instead (as `joinToFile` writes), committed when the recorders stop; the result is then that file's File. */
  fileHandle?: FileHandle;
  /**
   * Milliseconds the audio plays later against the video, added to the
   * offset the join measures between two MediaRecorders' starts (see
   * `alignStarts`).
   */
  audioOffset?: number;
  /**
   * True (the default): `joinLive` of two MediaRecorders lines them up as
   * one recorder of both would have, by the time between the app's calls
   * of their `start()`, so that recorders started apart (a microphone after its
   * permission prompt) stay in sync. False for recorders the app starts
   * together by design: only `audioOffset` applies.
   */
  alignStarts?: boolean;
  /** Called once with the audio offset the join applies (milliseconds), when it is known: at the recorders' starts. */
  onAudioOffset?: (audioOffset: number) => void;
  wasmURL?: string | URL;
  wasmModule?: WasmModule;
  workerURL?: string | URL | TrustedScriptURLLike;
}

/**
 * Joins the first video track of what `video` records with the first audio
 * track of what `audio` records while they record, and resolves to the
 * finished File, with Duration and Cues, once both have stopped: byte for
 * byte `join()` of the same chunks at the audio offset it applied
 * (`onAudioOffset`). Each chunk is stored in the origin's
 * private file system (in memory where there is none) and joined as it
 * comes, so the page holds none of it. Where the browser has no JS Promise
 * Integration (Safari) the chunks are stored as they come and joined when
 * the recorders stop. A recording whose page closes first is kept for
 * `unfinishedJoins()`.
 */
export function joinLive(video: Recorder, audio: Recorder, options?: LiveJoinOptions): Promise<File>;

/** The live form of `makeSeekable`: one recorder of video and audio, made seekable as it records. */
export function makeSeekableLive(recording: Recorder, options?: LiveJoinOptions): Promise<File>;

/** A recording of a live join whose page closed, or crashed, before the join was done. */
export interface UnfinishedJoin {
  readonly id: string;
  /** When the recording started. */
  readonly startedAt: Date;
  /** 2 for `joinLive`, 1 for `makeSeekableLive`. */
  readonly recorders: 1 | 2;
  /** The bytes recorded. */
  readonly size: number;
  /** Why its join failed, where it failed; null where its page closed first. */
  readonly failure: { code: string; message: string } | null;
  /** The audio offset its live join applied (milliseconds), which `finish()` applies too. */
  readonly audioOffset: number;
  /**
   * Joins what was recorded, as a recording cut where it stopped: every
   * frame whole before the cut, with Duration and Cues, at the live join's
   * audio offset (the options' `audioOffset` adds to it). Resolves to the
   * File (named 'recording.webm' unless the options say); the recording is
   * then removed.
   */
  finish(options?: BlobJoinOptions): Promise<File>;
  /**
   * Removes the recording and what its page had joined of it; resolves to
   * whether this call removed it (false when another page or call had).
   */
  discard(): Promise<boolean>;
}

/** The recordings that live joins left unfinished (their pages closed first), oldest first. */
export function unfinishedJoins(): Promise<UnfinishedJoin[]>;

/** joinFiles, as the Node entry declares it (types/node.d.ts). */
export type JoinFiles = (videoPath: string, audioPath: string, outputPath: string,
  options?: JoinOptions) => Promise<{ wasmMemoryBytes: number }>;

/**
 * Node only (the package's Node entry; in a browser it rejects with a
 * TypeError): joins two files into a third, read and written in place. The
 * output is replaced only once the join is whole. Callable where the program
 * has Node's types (@types/node).
 */
export declare const joinFiles: typeof globalThis extends { process: { versions: { node: string } } } ? JoinFiles
  : { 'joinFiles runs in Node: where it runs, the program has Node\'s types (@types/node)': never };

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
  | 'NO_TRACKS'
  | 'OUTPUT_FAILED'
  | 'NOT_WEBM'
  | 'DAMAGED'
  | 'UNREADABLE'
  | 'LOAD_FAILED'
  | 'CHUNK_UNREADABLE'
  | 'RECORDER_FAILED'
  | 'RECORDING_IN_USE'
  | 'RECORDING_GONE'
  | 'ABORTED';

/** A failed join: `message` is the command line's message, trimmed. */
export class TrackjoinError extends Error {
  constructor(message: string, code: TrackjoinErrorCode);
  readonly name: 'TrackjoinError';
  readonly code: TrackjoinErrorCode;
  /** Of a live join that failed: the id of the recording it left, which `unfinishedJoins()` lists. */
  recordingId?: string;
}
