// Node's files for the core's run (web/wasm/env_node.cc): each step of the
// command line's file handling, carried out with node:fs, and the facts the
// policy weighs. The policy (a source is a regular file; the destination
// whole or untouched, through a hidden file beside it, or copied over it in
// place) is the core's, the same as the native command's; only the steps
// are here. A step that fails keeps Node's error, which the core asks for
// (failure_reason) to report the system's reason.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { randomFillSync } from 'node:crypto';

const { constants } = fs;
// Keeps the open of a FIFO from waiting (POSIX only).
const kNonBlocking = constants.O_NONBLOCK ?? 0;
const kMostLinksFollowed = 40;
const kCopyStep = 1 << 20;
const kStickyBit = 0o1000n;
// What a failed step answers (env_node.cc).
const kFailed = -1;
const kAbsent = -2;
const kNameTaken = -3;

const kSeparators = process.platform === 'win32' ? /[\\/]/ : /\//;

// |file| with its folder resolved as the system resolves it, its last name
// as given. POSIX takes each name in turn, so a '..' after a symbolic link
// leaves the folder the link leads to (the folder's real path); Windows
// takes '..' from the text of the path. A folder that is not there stays
// as written, for the open to fail on.
function resolvedFolder(file) {
  if (process.platform === 'win32') return path.resolve(file);
  const slash = file.lastIndexOf('/');
  const folder = slash < 0 ? '.' : file.slice(0, slash + 1);
  try {
    return path.join(fs.realpathSync.native(folder), file.slice(slash + 1));
  } catch {
    return path.resolve(file);
  }
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

// The mount points of Linux (a file bind-mounted over a name, as a
// container's volume), which a rename cannot replace; elsewhere none known.
function mountPoints() {
  let table;
  try {
    table = fs.readFileSync('/proc/self/mountinfo', 'utf8');
  } catch {
    return new Set();
  }
  const unescape = (field) => field.replace(/\\([0-7]{3})/g, (_, octal) => String.fromCharCode(parseInt(octal, 8)));
  return new Set(table.split('\n').filter(Boolean).map((line) => unescape(line.split(' ')[4])));
}

// The import object "trackjoin_files" for a core whose memory |memory()|
// gives. |onSourceRead(length)| hears of every read of a source;
// |interruptions| is what a signal or an abort does (interruptions.js).
export function nodeFiles(memory, { onSourceRead = () => {}, interruptions }) {
  const bytes = (pointer, length) => new Uint8Array(memory().buffer, pointer, length);
  const text = (pointer, length) => decoder.decode(bytes(pointer, length));
  const child = (folder, folderLength, name, nameLength) => path.join(text(folder, folderLength), text(name, nameLength));
  // Windows's read-only attribute shows in Node as a mode without write
  // bits.
  const writeFacts = (pointer, stats) => {
    const view = new DataView(memory().buffer, pointer, 36);
    view.setUint32(0, stats.isFile() ? 1 : 0, true);
    view.setUint32(4, Number(stats.mode & 0o7777n), true);
    view.setBigUint64(8, BigInt.asUintN(64, stats.dev), true);
    view.setBigUint64(16, BigInt.asUintN(64, stats.ino), true);
    view.setFloat64(24, Number(stats.size), true);
    view.setUint32(32, process.platform === 'win32' && (stats.mode & 0o200n) === 0n ? 1 : 0, true);
  };
  const writeFlags = (pointer, flags) => {
    const view = new DataView(memory().buffer, pointer, 4 * flags.length);
    flags.forEach((flag, index) => view.setUint32(4 * index, flag ? 1 : 0, true));
  };
  let lastFailure = '';
  const failed = (error, answer = kFailed) => {
    lastFailure = String(error?.message ?? error);
    return answer;
  };
  // Writes |value| at |out| when it fits in |capacity| bytes; its length.
  const writeText = (value, out, capacity) => {
    const encoded = encoder.encode(value);
    if (encoded.length <= capacity) bytes(out, encoded.length).set(encoded);
    return encoded.length;
  };
  const sources = new Set();
  // The existing destination's path, for the room its file system has.
  const destinations = new Map();
  const openWithFacts = (file, flags, facts) => {
    const fd = fs.openSync(file, flags | kNonBlocking);
    try {
      writeFacts(facts, fs.fstatSync(fd, { bigint: true }));
    } catch (error) {
      fs.closeSync(fd);
      throw error;
    }
    return fd;
  };
  const everyByte = (step, fd, buffer, position) => {
    for (let done = 0; done < buffer.length;) {
      const moved = step(fd, buffer, done, buffer.length - done, position + done);
      if (moved <= 0) throw new Error(`the file ends at ${position + done} bytes`);
      done += moved;
    }
  };
  const status = (action) => {
    try {
      action();
      return 0;
    } catch (error) {
      return failed(error);
    }
  };

  return {
    failure_reason: (out, capacity) => writeText(lastFailure, out, capacity),
    open_for_reading(pointer, length, facts) {
      try {
        const fd = openWithFacts(text(pointer, length), constants.O_RDONLY, facts);
        sources.add(fd);
        return fd;
      } catch (error) {
        return failed(error);
      }
    },
    open_existing_for_writing(pointer, length, facts) {
      const file = text(pointer, length);
      try {
        const fd = openWithFacts(file, constants.O_WRONLY, facts);
        destinations.set(fd, file);
        return fd;
      } catch (error) {
        return failed(error, error.code === 'ENOENT' ? kAbsent : kFailed);
      }
    },
    // The rename must replace the file a symbolic link names, never the
    // link: an existing file is found by its real path (on Windows, as the
    // system resolves it: Wine's links are not reparse points); a name that
    // is not there yet by following the links at its end, one at a time,
    // each relative to its own folder.
    locate_file(pointer, length, out, capacity) {
      const given = text(pointer, length);
      // Node's real path would name the folder that '.' or '..' stands for:
      // the name is given on, for the policy to refuse.
      const lastName = given.split(kSeparators).pop();
      if (lastName === '' || lastName === '.' || lastName === '..') {
        return writeText(`${resolvedFolder(given)}\0${lastName}`, out, capacity);
      }
      try {
        const real = fs.realpathSync.native(given);
        return writeText(`${path.dirname(real)}\0${path.basename(real)}`, out, capacity);
      } catch {
        // Not there (or a link to nothing): made where its links lead.
      }
      let current = resolvedFolder(given);
      for (let followed = 0; followed <= kMostLinksFollowed; ++followed) {
        let target;
        try {
          target = fs.readlinkSync(current);
        } catch {
          return writeText(`${path.dirname(current)}\0${path.basename(current)}`, out, capacity);
        }
        current = resolvedFolder(path.isAbsolute(target) ? target : `${path.dirname(current)}${path.sep}${target}`);
      }
      return failed(new Error(`more than ${kMostLinksFollowed} symbolic links`));
    },
    name_facts(folder, folderLength, name, nameLength, facts) {
      return status(() => writeFacts(facts, fs.lstatSync(child(folder, folderLength, name, nameLength), { bigint: true })));
    },
    // Where there are no user ids (Windows), the name is this user's.
    replacement_facts(folder, folderLength, name, nameLength, facts) {
      return status(() => {
        const file = child(folder, folderLength, name, nameLength);
        const named = fs.lstatSync(file, { bigint: true });
        const held = fs.statSync(text(folder, folderLength), { bigint: true });
        const us = process.geteuid ? BigInt(process.geteuid()) : null;
        writeFlags(facts, [
          mountPoints().has(file),
          named.dev === held.dev,
          (held.mode & kStickyBit) !== 0n,
          us === null || named.uid === us || held.uid === us,
          us === 0n,
        ]);
      });
    },
    temporary_folder(out, capacity) {
      return writeText(os.tmpdir(), out, capacity);
    },
    random_bits(pointer) {
      randomFillSync(bytes(pointer, 8));
      return 0;
    },
    create_exclusive(folder, folderLength, name, nameLength, mode) {
      try {
        return fs.openSync(child(folder, folderLength, name, nameLength),
          constants.O_RDWR | constants.O_CREAT | constants.O_EXCL, mode);
      } catch (error) {
        return failed(error, error.code === 'EEXIST' ? kNameTaken : kFailed);
      }
    },
    set_mode: (fd, mode) => status(() => fs.fchmodSync(fd, mode)),
    remove: (folder, folderLength, name, nameLength) =>
      status(() => fs.unlinkSync(child(folder, folderLength, name, nameLength))),
    rename: (folder, folderLength, from, fromLength, to, toLength) =>
      status(() => fs.renameSync(child(folder, folderLength, from, fromLength), child(folder, folderLength, to, toLength))),
    file_read(fd, position, pointer, length) {
      const result = status(() => everyByte(fs.readSync, fd, bytes(pointer, length), position));
      if (result === 0 && sources.has(fd)) onSourceRead(length);
      return result;
    },
    file_write: (fd, position, pointer, length) =>
      status(() => everyByte(fs.writeSync, fd, bytes(pointer, length), position)),
    file_close(fd) {
      sources.delete(fd);
      destinations.delete(fd);
      return status(() => fs.closeSync(fd));
    },
    // Node cannot reserve room; it can see whether the file system has it.
    reserve_room(fd, size) {
      return status(() => {
        const growth = size - Number(fs.fstatSync(fd).size);
        const file = destinations.get(fd);
        if (growth <= 0 || !file || !fs.statfsSync) return;
        const { bavail, bsize } = fs.statfsSync(file);
        if (bavail * bsize < growth) throw new Error(`no room for ${growth} more bytes on the file system`);
      });
    },
    copy_bytes(from, to, size) {
      return status(() => {
        const buffer = new Uint8Array(Math.min(kCopyStep, Math.max(1, size)));
        for (let copied = 0; copied < size;) {
          const step = buffer.subarray(0, Math.min(buffer.length, size - copied));
          everyByte(fs.readSync, from, step, copied);
          everyByte(fs.writeSync, to, step, copied);
          copied += step.length;
        }
      });
    },
    truncate: (fd, size) => status(() => fs.ftruncateSync(fd, size)),
    remove_on_interruption(folder, folderLength, name, nameLength) {
      interruptions.removeOnInterruption(child(folder, folderLength, name, nameLength));
    },
    stop_removing_on_interruption: () => interruptions.stopRemovingOnInterruption(),
    hold_interruptions: () => interruptions.hold(),
    release_interruptions: () => interruptions.release(),
  };
}
