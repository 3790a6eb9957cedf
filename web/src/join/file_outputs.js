// Outputs into files of the origin's private file system (OPFS), where the
// browser writes fastest: straight from the core's memory, positioned,
// through a FileSystemSyncAccessHandle (Workers only).
//  - A join's own entry (storage 'opfs'): trackjoin/SESSION/NAME.webm,
//    SESSION being the page load that asked for it (opfs_sessions.js). The
//    result is the entry's File, readable while the entry lives: until the
//    page releases it or is closed; the next page load of the origin removes
//    what a closed one left.
//  - A file the app owns (joinToFile): written through a writable stream,
//    which the browser commits whole on close, or leaves as it was.

const kRoom = 16 * 1024 * 1024;  // what the origin's quota must spare beyond the join

// A join's own entry, or null where the browser has no OPFS for Workers or
// the quota could not hold the join.
export async function opfsEntryOutput(session, expectedSize) {
  if (!session || typeof FileSystemFileHandle !== 'function' ||
      typeof FileSystemFileHandle.prototype.createSyncAccessHandle !== 'function') return null;
  try {
    const { quota, usage } = await navigator.storage.estimate();
    if (quota - usage < expectedSize + kRoom) return null;
    const root = await navigator.storage.getDirectory();
    const joins = await root.getDirectoryHandle('trackjoin', { create: true });
    const folder = await joins.getDirectoryHandle(session, { create: true });
    const name = `${crypto.randomUUID()}.webm`;
    const handle = await folder.getFileHandle(name, { create: true });
    return new OpfsEntryOutput(folder, name, handle, await handle.createSyncAccessHandle());
  } catch {
    return null;
  }
}

class OpfsEntryOutput {
  constructor(folder, name, handle, access) {
    Object.assign(this, { folder, name, handle, access });
    // Why a write failed, when one did: the join is then made again as a
    // Blob. A write may throw (QuotaExceededError, or any other error) or
    // return another count than the bytes it was given (Chromium's incognito
    // storage, once full, returns an error as a count).
    this.writeFailure = null;
  }

  write(position, bytes) {
    let written;
    try {
      written = this.access.write(bytes, { at: position });
    } catch (error) {
      this.writeFailure = `${error.name}: ${error.message}`;
      throw error;
    }
    if (written !== bytes.length) {
      this.writeFailure = `wrote ${written} of ${bytes.length} bytes`;
      throw new Error(this.writeFailure);
    }
  }

  async result() {
    // Closed without flush(): what was written reads back at once, and
    // flush() is a sync to the disk, about 0.8 s for a join of an hour in
    // Chromium and Firefox, which a result that lives no longer than its
    // page load does not need.
    this.access.close();
    const file = await this.handle.getFile();
    return file.slice(0, file.size, 'video/webm');
  }

  async discard() {
    try {
      this.access.close();
      await this.folder.removeEntry(this.name);
    } catch {
      // Removed with its page load's folder later.
    }
  }
}

// The app's own file. Where the core can wait (JS Promise Integration), what
// it writes is gathered in batches of kBatch bytes, each written with one
// call once full: every call to a writable stream costs a trip into the
// browser, which the core's 1 MiB writes would pay a hundred times for a
// 10-minute join. One batch is written while the core fills the other; the
// stream keeps the writes in order. The muxer's writes back into the batch
// being filled (a cluster's size) land in it; those before it go to the
// stream at once. Elsewhere the join is staged as a Blob first and written
// at the end.
const kBatch = 16 * 1024 * 1024;

export class WritableFileOutput {
  constructor(writable, staging) {
    this.writable = writable;
    this.staging = staging;  // a BlobOutput, or null
    this.batch = null;  // the batch being filled
    this.spare = null;  // the other one, once its write has ended
    this.batchStart = 0;
    this.batched = 0;
    this.writing = null;  // the write of the other batch, under way
  }

  static async open(fileHandle, coreCanWait, makeStaging) {
    return new WritableFileOutput(await fileHandle.createWritable(), coreCanWait ? null : makeStaging());
  }

  write(position, bytes) {
    if (this.staging) return this.staging.write(position, bytes);
    const end = position + bytes.length;
    const batchEnd = this.batchStart + this.batched;
    if (this.batched > 0 && position >= this.batchStart && position <= batchEnd && end - this.batchStart <= kBatch) {
      this.batch.set(bytes, position - this.batchStart);
      this.batched = Math.max(this.batched, end - this.batchStart);
      return undefined;
    }
    if (this.batched > 0 && end <= this.batchStart) return this.writeThrough(position, bytes);
    return (async () => {
      await this.startWritingBatch();
      if (bytes.length >= kBatch) {
        await this.writeThrough(position, bytes);
        return;
      }
      this.batch.set(bytes);
      this.batchStart = position;
      this.batched = bytes.length;
    })();
  }

  writeThrough(position, data) {
    return this.writable.write({ type: 'write', position, data });
  }

  // Hands the batch being filled to the stream, once the stream is done
  // with the other, which is then filled.
  async startWritingBatch() {
    await this.writing;
    this.writing = null;
    const full = this.batch;
    this.batch = this.spare ?? new Uint8Array(kBatch);
    this.spare = null;
    if (this.batched === 0) {
      this.spare = full;
      return;
    }
    const length = this.batched;
    this.batched = 0;
    this.writing = this.writeThrough(this.batchStart, full.subarray(0, length)).then(() => { this.spare = full; });
  }

  async result() {
    if (this.staging) await this.writable.write(await this.staging.result());
    await this.startWritingBatch();
    await this.writing;
    await this.writable.close();
    return null;
  }

  async discard() {
    // A batch's write that failed has failed the join already.
    this.writing?.catch(() => {});
    try {
      await this.writable.abort();
    } catch {
      // Already closed: nothing was committed.
    }
  }
}
