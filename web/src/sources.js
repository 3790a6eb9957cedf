// The sources a join reads: { size, readInto(position, target) }, where
// target is a Uint8Array the read fills whole; a read that cannot be filled
// throws.

export function bytesOf(input) {
  if (input instanceof Uint8Array) return input;
  if (input instanceof ArrayBuffer) return new Uint8Array(input);
  if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  return null;
}

export function bytesSource(bytes) {
  return {
    size: bytes.length,
    readInto(position, target) {
      if (position + target.length > bytes.length) throw new RangeError('read past the end of the source');
      target.set(bytes.subarray(position, position + target.length));
    },
  };
}

// Reads served from a window of the source, for sources whose every read
// costs a call into the browser (about half a millisecond whatever its
// size). |readSlice(start, end)| returns those bytes. Each source byte is read
// once where the core reads in order:
//  - a source no larger than a window is read whole;
//  - a read that goes on past the window's end, or jumps forward less than
//    |readThrough| past it, opens the next window (at the window's end, or
//    at the read where it began inside the window);
//  - any other read outside the window (the loader hopping from cluster to
//    cluster, or going back to the first one) reads only what it asks, and at
//    least |smallestRead|;
//  - a read larger than a window is read as it is.
// Every new window reaches at least to the end of the read that opened it.
export const kWindow = 16 * 1024 * 1024;
export const kReadThrough = 512 * 1024;
export const kSmallestRead = 4 * 1024;

export function windowedSource(size, readSlice, { window = kWindow, readThrough = kReadThrough,
  smallestRead = kSmallestRead } = {}) {
  let windowStart = 0;
  let windowBytes = new Uint8Array(0);
  const load = (start, end) => {
    const bytes = readSlice(start, Math.min(size, end));
    windowStart = start;
    windowBytes = bytes;
  };
  return {
    size,
    readInto(position, target) {
      const end = position + target.length;
      if (end > size) throw new RangeError('read past the end of the source');
      let offset = position - windowStart;
      if (offset < 0 || end > windowStart + windowBytes.length) {
        if (size <= window) {
          load(0, size);
        } else if (target.length >= window) {
          const bytes = readSlice(position, end);
          if (bytes.length !== target.length) throw new RangeError('short read');
          target.set(bytes);
          return;
        } else {
          const windowEnd = windowStart + windowBytes.length;
          const goesOn = windowBytes.length > 0 && position >= windowStart && position - windowEnd < readThrough;
          const start = goesOn ? Math.min(position, windowEnd) : position;
          load(start, goesOn ? Math.max(start + window, end) : position + Math.max(target.length, smallestRead));
        }
        offset = position - windowStart;
        if (offset < 0 || end > windowStart + windowBytes.length) throw new RangeError('short read');
      }
      target.set(windowBytes.subarray(offset, offset + target.length));
    },
  };
}

// A Blob read in slices with FileReaderSync (in a Worker).
export function blobSource(blob) {
  const reader = new FileReaderSync();
  return windowedSource(blob.size, (start, end) => new Uint8Array(reader.readAsArrayBuffer(blob.slice(start, end))));
}

// Any input a join takes, as a source. Where a Blob cannot be read in slices
// (outside a Worker) it is read whole.
export async function sourceFor(input, what) {
  checkInput(input, what);
  const bytes = bytesOf(input);
  if (bytes) return bytesSource(bytes);
  if (typeof FileReaderSync === 'function') return blobSource(input);
  return bytesSource(new Uint8Array(await input.arrayBuffer()));
}

export function checkInput(input, what) {
  if (bytesOf(input) || (typeof Blob === 'function' && input instanceof Blob)) return;
  throw new TypeError(`trackjoin: the ${what} source must be a Blob, File, ArrayBuffer or Uint8Array`);
}
