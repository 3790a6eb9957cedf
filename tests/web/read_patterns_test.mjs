// How the package reads a Blob: from windows of 16 MiB, each source byte read
// once where the core reads in order, and every read filled whole or failed.
// A table of read patterns, each run through every way a Worker reads a Blob
// (FileReaderSync slices; a byte stream into one reused buffer; arrayBuffer()
// of each range where the Blob's stream has no byte source, as in Bun), over
// a Blob stand-in that counts what it is asked for.
//
//   node --test tests/web/read_patterns_test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const { blobSourceReadAsync, blobSourceReadSync, kWindow } =
  await import(pathToFileURL(join(root, 'web', 'src', 'join', 'sources.js')).href);

const MiB = 1024 * 1024;
const KiB = 1024;

// A Blob of |bytes| that records the ranges read from it in |reads|, and in
// |streams| the ranges whose stream was asked for. |byteSource| false: its
// streams have no byte source (a BYOB reader of them throws a TypeError).
// |served| gives what a read of a range gets (it may throw, as a browser
// refuses a read of a file changed on disk).
function countingBlob(bytes, { reads, streams = [], byteSource = true, served = (part) => part }) {
  return {
    size: bytes.length,
    slice(from, to) {
      const part = bytes.subarray(from, to);
      const range = [from, from + part.length];
      const read = () => {
        reads.push(range);
        return served(part, range);
      };
      return {
        readSync: () => read().slice().buffer,
        arrayBuffer: async () => read().slice().buffer,
        stream() {
          streams.push(range);
          if (!byteSource) return new ReadableStream({ pull: (controller) => controller.close() });
          let got = null;
          let at = 0;
          return new ReadableStream({
            type: 'bytes',
            pull(controller) {
              got ??= read();
              const request = controller.byobRequest;
              const n = Math.min(request.view.byteLength, got.length - at, 1 * MiB);
              if (n === 0) {
                controller.close();
                request.respond(0);
                return;
              }
              request.view.set(got.subarray(at, at + n));
              at += n;
              request.respond(n);
            },
          });
        },
      };
    },
  };
}

globalThis.FileReaderSync = class {
  readAsArrayBuffer(slice) {
    return slice.readSync();
  }
};

// The ways a Worker reads a Blob.
const kinds = {
  sync: 'FileReaderSync',
  stream: 'byte stream into a reused buffer',
  noByteSource: 'arrayBuffer() of each range, the stream having no byte source',
};

function sourceOf(kind, blob) {
  return kind === 'sync' ? blobSourceReadSync(blob, 'video') : blobSourceReadAsync(blob, 'video');
}

const large = new Uint8Array(48 * MiB);
for (let i = 0; i < large.length; i += 1) large[i] = (i * 31 + (i >>> 16)) & 0xff;
const small = large.subarray(0, 9 * MiB);

// Each row: the source, the reads [position, length] in order, and the ranges
// of the Blob read for them.
const rows = [
  {
    name: 'a source under a window is read whole, once',
    bytes: small,
    reads: [[0, 4], [5 * MiB, 100], [64, 256 * KiB], [9 * MiB - 10, 10]],
    expected: [[0, 9 * MiB]],
  },
  {
    name: 'reading on: windows end to end, each byte once',
    bytes: large,
    // The third read begins inside the window and ends past it: the next
    // window starts where it begins.
    reads: [[0, 256 * KiB], [256 * KiB, 256 * KiB], [256 * KiB + kWindow - 100, 256 * KiB], [2 * kWindow, 8]],
    expected: [[0, 256 * KiB], [256 * KiB, 256 * KiB + kWindow], [256 * KiB + kWindow - 100, 256 * KiB + 2 * kWindow - 100]],
  },
  {
    name: 'hops read only what they ask',
    bytes: large,
    reads: [[0, 40], [3 * MiB, 12], [9 * MiB, 12], [20 * MiB, 8 * KiB], [47 * MiB, 12]],
    expected: [[0, 4 * KiB], [3 * MiB, 3 * MiB + 4 * KiB], [9 * MiB, 9 * MiB + 4 * KiB],
      [20 * MiB, 20 * MiB + 8 * KiB], [47 * MiB, 47 * MiB + 4 * KiB]],
  },
  {
    name: 'a gap under the read-through distance is read through',
    bytes: large,
    reads: [[0, 4 * KiB], [4 * KiB + 300 * KiB, 1000]],
    expected: [[0, 4 * KiB], [4 * KiB, 4 * KiB + kWindow]],
  },
  {
    name: 'a gap over the read-through distance is a hop',
    bytes: large,
    reads: [[0, 4 * KiB], [4 * KiB + 600 * KiB, 1000]],
    expected: [[0, 4 * KiB], [604 * KiB, 608 * KiB]],
  },
  {
    name: 'a long read after a gap reaches its end (it once left stale bytes)',
    bytes: large,
    reads: [[0, 4 * KiB], [4 * KiB, 64 * KiB], [kWindow + 4 * KiB + 500 * KiB, kWindow - 200 * KiB],
      [2 * kWindow + 400 * KiB, 8]],
    expected: [[0, 4 * KiB], [4 * KiB, 4 * KiB + kWindow],
      [4 * KiB + kWindow, 4 * KiB + kWindow + 500 * KiB + kWindow - 200 * KiB],
      [2 * kWindow + 304 * KiB, 3 * kWindow]],
  },
  {
    name: 'a read of a window or more is read as it is, the window kept',
    bytes: large,
    reads: [[0, 64 * KiB], [1 * MiB, kWindow], [2 * MiB, 3 * kWindow - 4 * MiB], [100, 100]],
    expected: [[0, 64 * KiB], [1 * MiB, 1 * MiB + kWindow], [2 * MiB, 3 * kWindow - 2 * MiB]],
  },
  {
    name: 'back to the start after the loader, then on through',
    bytes: large,
    reads: [[40 * MiB, 12], [20 * MiB, 12], [0, 200], [200, 256 * KiB]],
    expected: [[40 * MiB, 40 * MiB + 4 * KiB], [20 * MiB, 20 * MiB + 4 * KiB], [0, 4 * KiB], [200, 200 + kWindow]],
  },
];

for (const [kind, how] of Object.entries(kinds)) {
  test(`read patterns (${how})`, async () => {
    for (const row of rows) {
      const reads = [];
      const streams = [];
      const source = sourceOf(kind, countingBlob(row.bytes, { reads, streams, byteSource: kind !== 'noByteSource' }));
      for (const [position, length] of row.reads) {
        const target = new Uint8Array(length);
        await source.read(position, length, () => target);
        assert.ok(Buffer.from(target).equals(Buffer.from(row.bytes.subarray(position, position + length))),
          `${row.name}: the bytes at ${position} (+${length}) differ`);
      }
      assert.deepEqual(reads, row.expected, row.name);
      // Without a byte source, one stream tells, and every read after it goes
      // straight to arrayBuffer().
      if (kind === 'noByteSource') assert.deepEqual(streams, row.expected.slice(0, 1), row.name);
      assert.equal(source.failure, null, row.name);
    }
  });

  test(`a read past the end fails; a Blob that refuses a read or cuts it short is unreadable (${how})`, async () => {
    const byteSource = kind !== 'noByteSource';
    const source = sourceOf(kind, countingBlob(large, { reads: [], byteSource }));
    assert.throws(() => source.read(large.length - 4, 8, () => new Uint8Array(8)), RangeError);
    assert.equal(source.failure, null, 'a read past the end is the reader\'s fault, not the source\'s');

    // Each fault strikes every range that reaches past 20 MiB.
    const faults = [
      ['gives fewer bytes than its size says', (part) => part.subarray(0, part.length - 1 * MiB), /short read/],
      ['refuses the read', () => { throw new DOMException('The file changed on disk.', 'NotReadableError'); },
        /The file changed on disk/],
    ];
    for (const [name, fault, message] of faults) {
      const served = (part, [, end]) => (end > 20 * MiB ? fault(part) : part);
      const cut = sourceOf(kind, countingBlob(large, { reads: [], byteSource, served }));
      await cut.read(0, 4 * KiB, () => new Uint8Array(4 * KiB));
      await assert.rejects(async () => cut.read(29 * MiB, 2 * MiB, () => new Uint8Array(2 * MiB)), (error) => {
        assert.equal(error.code, 'VIDEO_UNREADABLE', name);
        assert.match(error.message, /^The video source could not be read: /, name);
        assert.match(error.message, message, name);
        return true;
      });
      assert.equal(cut.failure.code, 'VIDEO_UNREADABLE', `${name}: the source keeps its failure for the join`);
    }
  });
}
