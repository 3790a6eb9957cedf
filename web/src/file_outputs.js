// Outputs into files of the origin's private file system (OPFS), where the
// browser writes fastest: straight from the core's memory, positioned,
// through a FileSystemSyncAccessHandle (Workers only).
//  - A join's own entry: trackjoin/SESSION/NAME.webm, SESSION being the page
//    load that asked for it (opfs_sessions.js). The result is the entry's
//    File, readable while the entry lives: until that page is closed; the
//    next page load of the origin removes it.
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
    this.size = 0;
    // Set when the quota refused a write: the join is then made again as a
    // Blob.
    this.refused = false;
  }

  write(position, bytes) {
    let written;
    try {
      written = this.access.write(bytes, { at: position });
    } catch (error) {
      if (error.name === 'QuotaExceededError') this.refused = true;
      throw error;
    }
    if (written !== bytes.length) throw new Error(`wrote ${written} of ${bytes.length} bytes`);
    this.size = Math.max(this.size, position + bytes.length);
  }

  async result() {
    this.access.flush();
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

// The app's own file: every write waits for the stream where the core can
// wait (JS Promise Integration); elsewhere the join is staged as a Blob
// first and written at the end.
export class WritableFileOutput {
  constructor(writable, staging) {
    this.writable = writable;
    this.staging = staging;  // a BlobOutput, or null
  }

  static async open(fileHandle, coreCanWait, makeStaging) {
    return new WritableFileOutput(await fileHandle.createWritable(), coreCanWait ? null : makeStaging());
  }

  write(position, bytes) {
    if (this.staging) return this.staging.write(position, bytes);
    return this.writable.write({ type: 'write', position, data: bytes });
  }

  async result() {
    if (this.staging) await this.writable.write(this.staging.result());
    await this.writable.close();
    return null;
  }

  async discard() {
    try {
      await this.writable.abort();
    } catch {
      // Already closed: nothing was committed.
    }
  }
}
