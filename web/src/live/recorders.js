// The recorders a live join takes: a MediaRecorder, or a ReadableStream of
// WebM chunks (Blobs or bytes) for any other recorder. A recorder is checked
// when it is handed over, so that one that cannot give a whole WebM
// recording fails at once; then each chunk is handed on as it comes, and
// the recorder's end once it has stopped.

// The containers a recording may be in, by the recorder's MIME type.
const kContainers = new Map([
  ['video/webm', 'webm'], ['audio/webm', 'webm'], ['video/x-matroska', 'matroska'], ['audio/x-matroska', 'matroska'],
]);

// 'webm', 'matroska', or null for a recording the join cannot read.
export function containerOf(mimeType) {
  return kContainers.get(mimeType.split(';')[0].trim().toLowerCase()) ?? null;
}

// The recorders of the live joins under way: each gives its chunks to one.
const recordersInUse = new WeakSet();

export function isRecorder(input) {
  return (typeof MediaRecorder === 'function' && input instanceof MediaRecorder) ||
    (typeof ReadableStream === 'function' && input instanceof ReadableStream);
}

// Throws a TypeError for a recorder the join cannot take whole: not a
// recorder; given to another live join; a MediaRecorder that has started
// (its first chunks, with the WebM header, are gone) or that records
// another container; a stream already being read. A MediaRecorder that is
// inactive may be started later, also one that was stopped before.
export function checkRecorder(input, what) {
  const refuse = (why) => {
    throw new TypeError(`trackjoin: the ${what} recorder ${why}`);
  };
  if (!isRecorder(input)) refuse('must be a MediaRecorder or a ReadableStream of WebM chunks');
  if (recordersInUse.has(input)) refuse('is given to another live join already');
  if (input instanceof ReadableStream) {
    if (input.locked) refuse('is a stream that is being read already');
    return;
  }
  if (input.state !== 'inactive') refuse(`is ${input.state} already: hand it over before it starts`);
  if (input.mimeType && !containerOf(input.mimeType)) refuse(`records ${input.mimeType}, not WebM or Matroska`);
}

// Hands |input|'s chunks to onChunk(chunk), then calls onEnd(). A
// MediaRecorder tells onStart(mimeType, startedAt) when it starts: the type
// it chose, where the app left it to the browser, and when the app called
// its start(), on the page's clock (milliseconds); one that fires `error`, or a
// stream that fails or gives what is not a Blob or bytes, calls
// onFailure(error). Returns what stops listening (a stream is cancelled)
// and lets the recorder go to another join.
export function feed(input, { onStart, onChunk, onEnd, onFailure }) {
  recordersInUse.add(input);
  const stop = input instanceof ReadableStream
    ? feedStream(input, { onChunk, onEnd, onFailure })
    : feedRecorder(input, { onStart, onChunk, onEnd, onFailure });
  return () => {
    stop();
    recordersInUse.delete(input);
  };
}

function feedRecorder(recorder, { onStart, onChunk, onEnd, onFailure }) {
  // A recorder's times begin at its first frame after start(), so two
  // recorders' start() calls are as far apart as their times: the call is
  // noted on the way in. The `start` event comes later, after a delay that
  // varies (40 to 130 ms in Chromium), and stands in for a start() that was
  // not seen (called through the prototype).
  let calledAt = null;
  const start = recorder.start;
  recorder.start = function startNoted(...args) {
    calledAt = performance.now();
    return start.apply(this, args);
  };
  // Told once, at the `start` event; a recorder that gives chunks without
  // one (a stand-in of the app's) has started by its first.
  let started = false;
  const noteStart = (event) => {
    if (started) return;
    started = true;
    onStart(recorder.mimeType, calledAt ?? event.timeStamp);
  };
  // A recorder gives its last chunk before it says it stopped.
  const listeners = {
    start: noteStart,
    dataavailable: (event) => {
      noteStart(event);
      onChunk(event.data);
    },
    stop: (event) => {
      noteStart(event);
      onEnd();
    },
    error: (event) => onFailure(event.error ?? new Error('the recorder failed')),
  };
  for (const [type, listener] of Object.entries(listeners)) recorder.addEventListener(type, listener);
  return () => {
    for (const [type, listener] of Object.entries(listeners)) recorder.removeEventListener(type, listener);
    delete recorder.start;
    if (recorder.start !== start) recorder.start = start;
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
