// Node: a join from two files into a third, read and written in place, so an
// hour-long recording takes no more memory than a short one. As on the
// command line, the join goes to a hidden file beside the output, renamed
// into place only once it is whole; the output is never one of the sources.
import fs from 'node:fs';
import path from 'node:path';
import { runCore } from './core.js';
import { JoinFailure } from './failures.js';
import { ProgressMeter } from './progress.js';

// The hidden file a join of |outputPath| goes to. The rename replaces the
// file a symbolic link names, never the link.
export function temporaryFor(outputPath) {
  let target = outputPath;
  try {
    target = fs.realpathSync(outputPath);
  } catch {
    // No such file yet: it is made.
  }
  const suffix = `${process.pid}-${Date.now()}-${Math.random().toString(36).slice(2, 8)}`;
  return { target, temporary: path.join(path.dirname(target), `.${path.basename(target)}.trackjoin-${suffix}`) };
}

export async function joinFilesHere(module, { videoPath, audioPath, outputPath, target, temporary }, onProgress) {
  const opened = [];
  const open = (file, flags) => {
    const fd = fs.openSync(file, flags);
    opened.push(fd);
    return fd;
  };
  const fileSource = (file, what) => {
    const unreadable = () => new JoinFailure(`${file} is invalid or error while opening.`, `${what}_UNREADABLE`);
    let fd;
    try {
      fd = open(file, 'r');
    } catch {
      throw unreadable();
    }
    const identity = fs.fstatSync(fd);
    if (!identity.isFile()) throw unreadable();
    return {
      size: identity.size,
      identity,
      read(position, length, into) {
        const bytes = into();
        let done = 0;
        while (done < bytes.length) {
          const got = fs.readSync(fd, bytes, done, bytes.length - done, position + done);
          if (got <= 0) throw new Error('short read');
          done += got;
        }
      },
    };
  };
  const outputFailed = () => new JoinFailure(`${outputPath} is invalid or error while opening.`, 'OUTPUT_FAILED');
  let renamed = false;
  try {
    const video = fileSource(videoPath, 'VIDEO');
    const audio = fileSource(audioPath, 'AUDIO');
    const existing = fs.statSync(target, { throwIfNoEntry: false });
    if (existing && (!existing.isFile() || [video, audio].some(({ identity }) =>
      identity.dev === existing.dev && identity.ino === existing.ino))) throw outputFailed();
    let fd;
    try {
      fd = open(temporary, 'wx');
    } catch {
      throw outputFailed();
    }
    const output = {
      write(position, bytes) {
        let done = 0;
        while (done < bytes.length) done += fs.writeSync(fd, bytes, done, bytes.length - done, position + done);
      },
    };
    const meter = onProgress ? new ProgressMeter(video.size + audio.size, onProgress) : null;
    const wasmMemoryBytes = await runCore(module, video, audio, output, meter);
    if (existing) fs.chmodSync(temporary, existing.mode & 0o7777);
    fs.closeSync(opened.pop());
    fs.renameSync(temporary, target);
    renamed = true;
    return { wasmMemoryBytes };
  } finally {
    for (const fd of opened) fs.closeSync(fd);
    if (!renamed) fs.rmSync(temporary, { force: true });
  }
}
