// Where a join's bytes go: { write(position, bytes) } for the core, then the
// result. The muxer writes forward and goes back only to complete sizes and
// cues.
import { JoinFailure } from '../core/join_failures.js';

// The output as bytes: one buffer that the writes fill and patch. A join is
// about as large as its sources, so the buffer starts at that size: pages the
// join never writes are never touched, and the output is copied only once,
// out of the core.
export class BytesOutput {
  constructor(expectedSize) {
    this.bytes = new Uint8Array(expectedSize);
    this.size = 0;
  }

  write(position, data) {
    const end = position + data.length;
    if (end > this.bytes.length) {
      const grown = new Uint8Array(Math.max(end, Math.floor(this.bytes.length * 1.5)));
      grown.set(this.bytes.subarray(0, this.size));
      this.bytes = grown;
    }
    this.bytes.set(data, position);
    this.size = Math.max(this.size, end);
  }

  result() {
    return this.bytes.subarray(0, this.size);
  }
}

// Room for the join of sources of |size| bytes: their size, and a little for
// what the join adds (cues, a few bytes a frame).
export const expectedOutputSize = (size) => size + Math.ceil(size / 64) + 1024 * 1024;

// The output as a Blob. What the core writes goes through a staging buffer of
// 16 MiB, reused, which becomes a Blob each time it fills: one copy into the
// browser's storage, in few Blobs (each costs a call into the browser). The
// few writes that go back before the staged bytes (sizes, the header at the
// end) are kept as patches, laid over the written Blobs by reference when the
// join is done.
const kStaging = 16 * 1024 * 1024;
export class BlobOutput {
  constructor() {
    this.parts = [];
    this.flushed = 0;  // bytes in |parts|
    this.staging = null;
    this.staged = 0;  // bytes in |staging|, at |flushed| on
    this.patches = new Map();  // position -> byte
  }

  write(position, data) {
    let at = position;
    let from = 0;
    while (from < data.length) {
      if (at < this.flushed) {
        const length = Math.min(data.length - from, this.flushed - at);
        for (let i = 0; i < length; ++i) this.patches.set(at + i, data[from + i]);
        at += length;
        from += length;
        continue;
      }
      if (at - this.flushed >= kStaging) {
        this.flush();
        if (at > this.flushed) {
          this.parts.push(new Blob([new Uint8Array(at - this.flushed)]));
          this.flushed = at;
        }
        continue;
      }
      this.staging ??= new Uint8Array(kStaging);
      const offset = at - this.flushed;
      if (offset > this.staged) this.staging.fill(0, this.staged, offset);
      const length = Math.min(data.length - from, kStaging - offset);
      this.staging.set(data.subarray(from, from + length), offset);
      this.staged = Math.max(this.staged, offset + length);
      at += length;
      from += length;
      if (this.staged === kStaging) this.flush();
    }
  }

  flush() {
    if (this.staged === 0) return;
    this.parts.push(new Blob([this.staging.subarray(0, this.staged)]));
    this.flushed += this.staged;
    this.staged = 0;
  }

  // The Blob, once the browser holds every part of it. A browser short of
  // room for Blobs (Chromium's incognito keeps them in memory only) makes
  // parts that cannot be read: the join has then failed, and says so.
  async result() {
    this.flush();
    try {
      await Promise.all(this.parts.map((part) => part.slice(part.size - 1).arrayBuffer()));
    } catch (error) {
      throw new JoinFailure(`The join could not be held in memory: the browser did not keep its bytes (${error.name}: ` +
        `${error.message}).`, 'OUTPUT_FAILED');
    }
    const written = new Blob(this.parts);
    const positions = [...this.patches.keys()].sort((x, y) => x - y);
    const parts = [];
    let at = 0;
    for (let i = 0; i < positions.length;) {
      let end = i;
      while (end + 1 < positions.length && positions[end + 1] === positions[end] + 1) ++end;
      parts.push(written.slice(at, positions[i]), Uint8Array.from(positions.slice(i, end + 1), (p) => this.patches.get(p)));
      at = positions[end] + 1;
      i = end + 1;
    }
    parts.push(written.slice(at));
    return new Blob(parts, { type: 'video/webm' });
  }
}
