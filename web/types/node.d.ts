// Types of the trackjoin package in Node: the browser entry's joins (but
// joinToFile, which writes a browser's file handle), describe, and joinFiles.
export { join, joinReport, joinBytes, makeSeekable, release, describe, TrackjoinError } from './browser.js';
export type { WebmInput, JoinOptions, BlobJoinOptions, JoinedBytes, TrackjoinErrorCode, TrustedScriptURLLike,
  WasmModule, FileDescription } from './browser.js';
import type { JoinOptions } from './browser.js';

/**
 * Joins two files into a third, read and written in place, so an hour-long
 * recording takes no more memory than a short one. The output is replaced
 * only once the join is whole.
 */
export function joinFiles(videoPath: string, audioPath: string, outputPath: string,
  options?: JoinOptions): Promise<{ wasmMemoryBytes: number }>;

/**
 * Sets how many joins run at once (each in a worker thread of a pool kept
 * between joins, so the event loop is never held); the others wait in line,
 * in the order they came. `undefined` sets the default: one a core.
 */
export function setThreadLimit(limit?: number): void;
