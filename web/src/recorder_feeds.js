// The recorders a live join takes: a MediaRecorder, or a ReadableStream of
// WebM chunks (Blobs or bytes) for any other recorder. Each chunk is handed
// on as it comes, and the recorder's end once it has stopped.

export function isRecorder(input) {
  return (typeof MediaRecorder === 'function' && input instanceof MediaRecorder) ||
    (typeof ReadableStream === 'function' && input instanceof ReadableStream);
}

export function checkRecorder(input, what) {
  if (isRecorder(input)) return;
  throw new TypeError(`trackjoin: the ${what} recorder must be a MediaRecorder or a ReadableStream of WebM chunks`);
}

// Hands |input|'s chunks to onChunk(chunk), then calls onEnd(); a stream
// that fails, or gives what is not a Blob or bytes, calls onFailure(error)
// instead. Returns what stops listening (a stream is cancelled).
export function feed(input, { onChunk, onEnd, onFailure }) {
  if (input instanceof ReadableStream) return feedStream(input, { onChunk, onEnd, onFailure });
  // A recorder gives its last chunk before it says it stopped.
  const onData = (event) => onChunk(event.data);
  const onStop = () => onEnd();
  input.addEventListener('dataavailable', onData);
  input.addEventListener('stop', onStop);
  return () => {
    input.removeEventListener('dataavailable', onData);
    input.removeEventListener('stop', onStop);
  };
}

function feedStream(stream, { onChunk, onEnd, onFailure }) {
  const reader = stream.getReader();
  let stopped = false;
  (async () => {
    for (;;) {
      const { value, done } = await reader.read();
      if (stopped) return;
      if (done) {
        onEnd();
        return;
      }
      if (!(value instanceof Blob || value instanceof ArrayBuffer || ArrayBuffer.isView(value))) {
        throw new TypeError('a chunk was neither a Blob nor bytes');
      }
      onChunk(value);
    }
  })().catch((error) => {
    if (!stopped) onFailure(error);
  });
  return () => {
    stopped = true;
    reader.cancel().catch(() => {});
  };
}
