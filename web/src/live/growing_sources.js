// A recording under way, as a live join's source: each chunk the recorder
// gives is stored as it comes, and the core reads what is stored so far,
// waiting (awaitGrowth) for the chunks still to come. Chunks are stored in
// the recording's file of the origin's private file system
// (recording_store.js), written and read through a
// FileSystemSyncAccessHandle, straight from and into the core's memory; with
// no such file, or once it refuses a write (the quota is used up), in memory.
// Either way the page holds no chunk once it has been handed over.
import { JoinFailure } from '../core/join_failures.js';
import { bytesOf, readBlobInto } from '../join/sources.js';

// Chunks kept in memory, after the first |start| bytes of the recording.
class MemoryChunks {
  constructor(start) {
    this.start = start;
    this.chunks = [];
    this.ends = [];  // where each chunk ends, in the recording
  }

  append(bytes) {
    this.chunks.push(bytes);
    this.ends.push((this.ends.at(-1) ?? this.start) + bytes.length);
  }

  // Copies the bytes at |position| on into |into|.
  read(position, into) {
    let low = 0;
    let high = this.ends.length - 1;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (this.ends[middle] <= position) low = middle + 1;
      else high = middle;
    }
    let filled = 0;
    for (let k = low; filled < into.length; ++k) {
      const chunkStart = this.ends[k] - this.chunks[k].length;
      const from = position + filled - chunkStart;
      const part = this.chunks[k].subarray(from, from + into.length - filled);
      into.set(part, filled);
      filled += part.length;
    }
  }
}

export class RecordingSource {
  // |access|: the recording file's sync access handle, or null. |what|:
  // 'video', 'audio' or 'recording', for messages.
  constructor(access, what) {
    this.access = access;
    this.what = what;
    this.size = 0;
    this.complete = false;
    this.failure = null;
    this.inFile = 0;  // bytes stored in the file; the rest are in |memory|
    this.memory = access ? null : new MemoryChunks(0);
    this.waiting = [];
    this.buffer = new ArrayBuffer(0);  // for Blob chunks on their way to the file
    this.stored = Promise.resolve();  // chunks are stored one after another, in order
  }

  // Stores |chunk| (a Blob or bytes) once the chunks before it are stored.
  // A chunk that cannot be read or stored ends the source there, with its
  // failure: the join fails (run_live_join.js), and what came before it stays
  // stored.
  append(chunk) {
    this.stored = this.stored.then(async () => {
      if (this.complete) return;
      try {
        this.store(chunk instanceof Blob ? await this.chunkBytes(chunk) : bytesOf(chunk));
      } catch (error) {
        this.failure = new JoinFailure(
          `A chunk of the ${this.what} recording could not be read or stored: ${error?.message ?? error}`,
          'CHUNK_UNREADABLE');
        this.complete = true;
      }
      this.wake();
    });
  }

  // No more chunks: once those handed over are stored, the source is
  // complete.
  end() {
    this.stored = this.stored.then(() => {
      this.complete = true;
      this.wake();
    });
    return this.stored;
  }

  // A Blob chunk's bytes: read into one buffer, reused from chunk to chunk,
  // while they go to the file (an hour of chunks leaves no garbage behind);
  // a buffer of their own when they are kept in memory.
  async chunkBytes(chunk) {
    if (this.memory) return new Uint8Array(await chunk.arrayBuffer());
    if (this.buffer.byteLength < chunk.size) this.buffer = new ArrayBuffer(chunk.size);
    const bytes = await readBlobInto(chunk, this.buffer);
    if (bytes.buffer.byteLength >= this.buffer.byteLength) this.buffer = bytes.buffer;
    return bytes;
  }

  store(bytes) {
    if (bytes.length === 0) return;
    if (!this.memory) {
      let written = -1;
      try {
        written = this.access.write(bytes, { at: this.size });
      } catch {
        // The file is full: what follows is kept in memory.
      }
      if (written === bytes.length) {
        this.size += bytes.length;
        this.inFile = this.size;
        return;
      }
      this.memory = new MemoryChunks(this.inFile);
    }
    // Bytes in the reused buffer are copied: the next chunk goes there.
    this.memory.append(bytes.buffer === this.buffer ? bytes.slice() : bytes);
    this.size += bytes.length;
  }

  wake() {
    for (const resolve of this.waiting.splice(0)) resolve(true);
  }

  // Resolves to true once the source has grown or is complete; false when
  // it was complete already.
  awaitGrowth() {
    if (this.complete) return Promise.resolve(false);
    return new Promise((resolve) => this.waiting.push(resolve));
  }

  // Resolves once every chunk is stored (for a core that cannot wait, which
  // joins the recording only then).
  async whenComplete() {
    while (!this.complete) await this.awaitGrowth();
  }

  read(position, length, into) {
    if (position + length > this.size) throw new RangeError('read past what is recorded');
    const target = into();
    const fromFile = Math.max(0, Math.min(length, this.inFile - position));
    if (fromFile > 0) {
      const read = this.access.read(target.subarray(0, fromFile), { at: position });
      if (read !== fromFile) throw new RangeError(`short read: ${read} of ${fromFile} bytes`);
    }
    if (fromFile < length) this.memory.read(position + fromFile, target.subarray(fromFile));
  }

  close() {
    try {
      this.access?.close();
    } catch {
      // Closed already.
    }
  }
}
