// The sources a join reads: { size, read(position, length, into) }, where
// into() is the core's buffer for exactly the |length| bytes at |position|
// (asked for when they are there: the core's memory may have moved).
// A read that cannot be served throws; an asynchronous read (a Blob read
// through a stream, where the core can wait) returns a promise instead.
// A Blob source whose Blob refused a read (a file changed or removed on disk)
// or gave fewer bytes than its size says keeps that failure as |failure|: the
// join's failure, since the core sees only a read that failed, and would take
// the source for one that is not WebM, or damaged.
import { JoinFailure } from '../core/join_failures.js';

// |what| is 'video' or 'audio', the source of a join, or 'file', one
// described alone.
export function unreadable(what, cause) {
  const reason = cause?.message ?? cause;
  if (what === 'file') return new JoinFailure(`The file could not be read: ${reason}`, 'UNREADABLE');
  return new JoinFailure(`The ${what} source could not be read: ${reason}`, `${what.toUpperCase()}_UNREADABLE`);
}

export function bytesOf(input) {
  if (input instanceof Uint8Array) return input;
  if (input instanceof ArrayBuffer) return new Uint8Array(input);
  if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  return null;
}

export function bytesSource(bytes) {
  return {
    size: bytes.length,
    read(position, length, into) {
      if (position + length > bytes.length) throw new RangeError('read past the end of the source');
      into().set(bytes.subarray(position, position + length));
    },
  };
}

// Reads of a Blob are served from a window of it, since every read of a Blob
// costs a call into the browser (about half a millisecond whatever its size).
// Each source byte is read once where the core reads in order:
//  - a source no larger than a window is read whole;
//  - a read that goes on past the window's end, or jumps forward less than
//    kReadThrough past it, opens the next window (at the window's end, or at
//    the read where it began inside the window);
//  - any other read outside the window (the loader hopping from cluster to
//    cluster, or going back to the first one) reads only what it asks, and at
//    least kSmallestRead;
//  - a read of a window or more is read as it is.
// Every new window reaches at least to the end of the read that opened it.
export const kWindow = 16 * 1024 * 1024;
export const kReadThrough = 512 * 1024;
export const kSmallestRead = 4 * 1024;

// What a read of |length| bytes at |position| needs, given the window
// [windowStart, windowEnd) of a source of |size| bytes: null when the window
// holds it, else the range to read, { start, end, direct } (direct: read
// past the window).
export function planRead(size, windowStart, windowEnd, position, length) {
  const end = position + length;
  if (end > size) throw new RangeError('read past the end of the source');
  if (position >= windowStart && end <= windowEnd) return null;
  if (size <= kWindow) return { start: 0, end: size, direct: false };
  if (length >= kWindow) return { start: position, end, direct: true };
  const goesOn = windowEnd > windowStart && position >= windowStart && position - windowEnd < kReadThrough;
  if (goesOn) {
    const start = Math.min(position, windowEnd);
    return { start, end: Math.min(size, Math.max(start + kWindow, end)), direct: false };
  }
  return { start: position, end: Math.min(size, position + Math.max(length, kSmallestRead)), direct: false };
}

function checkFilled(bytes, start, end) {
  if (bytes.length !== end - start) throw new RangeError(`short read: ${bytes.length} of ${end - start} bytes`);
}

// The |failure| of a Blob source (above): |read| run, and any failure of it,
// thrown or a rejection, kept on |source| as the source's and passed on.
function keepingFailure(source, what, read) {
  const kept = (error) => {
    source.failure ??= unreadable(what, error);
    throw source.failure;
  };
  try {
    const result = read();
    return result instanceof Promise ? result.catch(kept) : result;
  } catch (error) {
    return kept(error);
  }
}

// The bytes of a source that a reader holds, and what a read needs beyond
// them (planRead).
class SourceWindow {
  constructor(size) {
    this.size = size;
    this.start = 0;
    this.bytes = new Uint8Array(0);
  }

  plan(position, length) {
    return planRead(this.size, this.start, this.start + this.bytes.length, position, length);
  }

  hold(start, bytes) {
    this.start = start;
    this.bytes = bytes;
  }

  serve(position, length, into) {
    into().set(this.bytes.subarray(position - this.start, position - this.start + length));
  }
}

// A Blob source served from a SourceWindow, with |readRange(start, end,
// direct)| reading the Blob's bytes [start, end) (direct: a read past the
// window). A read is served when its bytes are there: at once where
// readRange returned them, for a core that cannot wait; later, through the
// promise read() returns, where readRange returned a promise.
function windowedBlobSource(blob, readRange) {
  const window = new SourceWindow(blob.size);
  return {
    size: blob.size,
    failure: null,
    read(position, length, into) {
      const plan = window.plan(position, length);
      if (!plan) {
        window.serve(position, length, into);
        return undefined;
      }
      const serve = (bytes) => {
        if (plan.direct) {
          into().set(bytes);
          return;
        }
        window.hold(plan.start, bytes);
        window.serve(position, length, into);
      };
      const bytes = readRange(plan.start, plan.end, plan.direct);
      if (!(bytes instanceof Promise)) return serve(bytes);
      // The window's buffer may be the one being read into, moved into the
      // stream: the window holds nothing meanwhile.
      if (!plan.direct) window.hold(plan.start, new Uint8Array(0));
      return bytes.then(serve);
    },
  };
}

// A Blob read in slices with FileReaderSync (in a Worker): every slice is a
// new buffer.
export function blobSourceReadSync(blob, what) {
  const reader = new FileReaderSync();
  const source = windowedBlobSource(blob, (start, end) => keepingFailure(source, what, () => {
    const bytes = new Uint8Array(reader.readAsArrayBuffer(blob.slice(start, end)));
    checkFilled(bytes, start, end);
    return bytes;
  }));
  return source;
}

// The readers of reads under way. Held here, since nothing else holds them:
// Chromium collects a pending read that only its own promises reach, with
// the join waiting on it, which then never ends.
const readersUnderWay = new Set();

// A reader of the Blob's bytes [start, end) that reads into the caller's
// buffer, or null where the Blob's stream has no byte source (Bun's).
function byteStreamReader(blob, start, end) {
  try {
    return blob.slice(start, end).stream().getReader({ mode: 'byob' });
  } catch (error) {
    if (error instanceof TypeError) return null;
    throw error;
  }
}

// Fills buffer[0, length) with what |reader| reads into it (the buffer moves
// with each read; the filled one is returned).
async function readIntoBuffer(reader, length, buffer) {
  readersUnderWay.add(reader);
  let filled = 0;
  try {
    while (filled < length) {
      const { value, done } = await reader.read(new Uint8Array(buffer, filled, length - filled));
      if (done) break;
      buffer = value.buffer;
      filled += value.byteLength;
    }
  } finally {
    readersUnderWay.delete(reader);
    reader.releaseLock();
  }
  if (filled !== length) throw new RangeError(`short read: ${filled} of ${length} bytes`);
  return new Uint8Array(buffer, 0, length);
}

// The bytes of |blob|, read into |buffer| (an ArrayBuffer, at least as large)
// through the Blob's byte stream: a view of the buffer, which moves into the
// stream and back (the view's buffer is the one to reuse). Where the Blob's
// stream has no byte source, a buffer of their own.
export async function readBlobInto(blob, buffer) {
  const reader = byteStreamReader(blob, 0, blob.size);
  if (reader) return readIntoBuffer(reader, blob.size, buffer);
  const bytes = new Uint8Array(await blob.arrayBuffer());
  checkFilled(bytes, 0, blob.size);
  return bytes;
}

// A Blob read through its byte stream into one buffer, reused from window to
// window, for a core that waits for its reads (JS Promise Integration):
// memory touched once, not once per read. Where the Blob's stream has no
// byte source, each range is read with arrayBuffer() into a buffer of its
// own instead.
export function blobSourceReadAsync(blob, what) {
  // One buffer for the window, one for reads past it.
  const buffers = { window: new ArrayBuffer(Math.min(blob.size, kWindow)), direct: new ArrayBuffer(0) };
  let byteStreams = true;
  const readInto = (start, end, buffer) => keepingFailure(source, what, async () => {
    const reader = byteStreams ? byteStreamReader(blob, start, end) : null;
    if (reader) return readIntoBuffer(reader, end - start, buffer);
    byteStreams = false;
    const bytes = new Uint8Array(await blob.slice(start, end).arrayBuffer());
    checkFilled(bytes, start, end);
    return bytes;
  });
  const source = windowedBlobSource(blob, async (start, end, direct) => {
    const use = direct ? 'direct' : 'window';
    if (buffers[use].byteLength < end - start) buffers[use] = new ArrayBuffer(end - start);
    const bytes = await readInto(start, end, buffers[use]);
    buffers[use] = bytes.buffer;
    return bytes;
  });
  return source;
}

// The |what| ('video', 'audio' or 'file') input a join takes (checked by the
// caller), as a source. |canWait| says whether the core can wait for a read;
// a Blob that can be read neither way (outside a Worker, without JS Promise
// Integration) is read whole.
export async function sourceFor(input, canWait, what) {
  const bytes = bytesOf(input);
  if (bytes) return bytesSource(bytes);
  if (canWait) return blobSourceReadAsync(input, what);
  if (typeof FileReaderSync === 'function') return blobSourceReadSync(input, what);
  try {
    const whole = new Uint8Array(await input.arrayBuffer());
    checkFilled(whole, 0, input.size);
    return bytesSource(whole);
  } catch (error) {
    throw unreadable(what, error);
  }
}

