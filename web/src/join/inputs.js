// The sources a caller may give a join, checked where the join is called.

export function checkInput(input, what) {
  if (input instanceof ArrayBuffer || ArrayBuffer.isView(input) || (typeof Blob === 'function' && input instanceof Blob)) {
    return;
  }
  throw new TypeError(`trackjoin: the ${what} source must be a Blob, File, ArrayBuffer or Uint8Array`);
}

// The buffers of a job's byte sources, to move into a Worker rather than copy
// (the caller's buffers are then detached).
export function sourceBuffers({ video, audio }) {
  const buffers = [video, audio].map((input) => (input instanceof ArrayBuffer ? input : input?.buffer))
    .filter((buffer) => buffer instanceof ArrayBuffer);
  return [...new Set(buffers)];
}
