// Node: a join from two files into a third, read and written in place, so an
// hour-long recording takes no more memory than a short one. The files are
// handled as the command line handles them, by the same code: the core's
// run (node_run.js) over Node's files.
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';
import { coreFailure } from '../core/join_failures.js';
import { ProgressMeter } from '../join/progress.js';
import { runInCore } from './node_run.js';

// A path as the core takes it: a string, a file: URL, or a Buffer of UTF-8.
export function pathText(file) {
  if (file instanceof URL) return fileURLToPath(file);
  if (file instanceof Uint8Array) return new TextDecoder().decode(file);
  return String(file);
}

// The command line's --audio-offset for |ns| (a BigInt of whole
// microseconds).
function audioOffsetArgument(ns) {
  const microseconds = ns / 1000n;
  const magnitude = microseconds < 0n ? -microseconds : microseconds;
  const decimals = String(magnitude % 1000n).padStart(3, '0');
  return `--audio-offset=${microseconds < 0n ? '-' : ''}${magnitude / 1000n}.${decimals}`;
}

// |audioOffsetNs|: a BigInt (join/options.js). |interruptions|: what an
// abort does to the join, which runs in a thread of its own
// (interruptions.js). Once the destination is being replaced they stay held
// until the join is over: an abort then waits for the result, which is
// whole.
export function joinFilesHere(module, { videoPath, audioPath, outputPath }, audioOffsetNs, onProgress, interruptions) {
  const paths = [videoPath, audioPath, outputPath].map(pathText);
  let meter = null;
  const onSourceRead = onProgress
    ? (length) => {
      meter ??= new ProgressMeter(paths.slice(0, 2).reduce((total, file) => total + fileSize(file), 0), onProgress);
      meter.read(length);
    }
    : undefined;
  // Three arguments are three paths, whatever they look like: the offset is
  // given only when there is one.
  const args = audioOffsetNs ? [audioOffsetArgument(audioOffsetNs), ...paths] : paths;
  const run = runInCore(module, args, { onSourceRead, interruptions });
  if (run.exitStatus !== 0) throw coreFailure(run.code, new TextDecoder().decode(run.printed), run.reason);
  return { wasmMemoryBytes: run.wasmMemoryBytes };
}

function fileSize(file) {
  try {
    return fs.statSync(file).size;
  } catch {
    return 0;
  }
}
