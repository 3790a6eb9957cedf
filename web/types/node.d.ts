// Types of the trackjoin package in Node: the browser entry's joins, and
// joinFiles.
export * from './browser.js';
import type { JoinOptions } from './browser.js';

/**
 * Joins two files into a third, read and written in place, so an hour-long
 * recording takes no more memory than a short one. The output is replaced
 * only once the join is whole.
 */
export function joinFiles(videoPath: string, audioPath: string, outputPath: string,
  options?: JoinOptions): Promise<{ wasmMemoryBytes: number }>;
