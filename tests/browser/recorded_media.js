// Page script (addRecordedMedia in browsers.mjs adds it to a page): how much
// media each MediaRecorder of the page has delivered, read from the WebM
// bytes of its dataavailable events, so that a test records until the
// recording holds what it needs instead of for a fixed time, which a loaded
// machine may spend before the recorder's first frame.
//
//   const blob = await recordUntil(stream, 3, { mimeType });  // 3 s of each track
//   await Promise.all(recordings.map((recording) => recording.holds(3)));
//   await playedPast(videoElement, 0.5);                       // playback, by its events
//
// recordings: one entry per MediaRecorder the page makes, its own included:
//   { recorder, chunks, seconds() (media seconds per track kind delivered so
//   far, as { video, audio }), holds(seconds) (resolves once each kind of
//   track in the recorder's stream has |seconds| of media delivered) }.
(() => {
  // Elements whose children are read; every other element is skipped whole.
  const containers = new Set([
    0x18538067,  // Segment
    0x1549a966,  // Info
    0x1654ae6b,  // Tracks
    0xae,        // TrackEntry
    0x1f43b675,  // Cluster
    0xa0,        // BlockGroup
  ]);
  const kinds = { 1: 'video', 2: 'audio' };
  // A loaded machine delays a recording; only a recorder that hangs takes this long.
  const hangMs = 180000;

  // An EBML variable-length integer at |at|: an element ID keeps its length
  // marker, a size does not (all ones is an unknown size). Null when the
  // bytes end first.
  function readVint(bytes, at, isId) {
    const first = bytes[at];
    if (first === undefined) return null;
    let length = 1;
    while (length <= 8 && !(first & (0x100 >> length))) length += 1;
    if (length > 8) throw new Error(`no EBML number at byte ${at}`);
    if (at + length > bytes.length) return null;
    let value = isId ? first : first & (0xff >> length);
    let unknown = value === 0xff >> length;
    for (let i = 1; i < length; i += 1) {
      value = value * 256 + bytes[at + i];
      if (bytes[at + i] !== 0xff) unknown = false;
    }
    return { value, length, unknown: !isId && unknown };
  }

  function readUint(bytes, from, to) {
    let value = 0;
    for (let i = from; i < to; i += 1) value = value * 256 + bytes[i];
    return value;
  }

  // Media seconds per track kind in the complete blocks of |bytes| (a
  // recording's start): each track's last block time less its first.
  function mediaSeconds(bytes) {
    let timecodeScale = 1000000;
    let clusterTime = 0;
    let entry = null;
    const kindOf = new Map();
    const spans = new Map();
    let at = 0;
    for (;;) {
      const id = readVint(bytes, at, true);
      if (!id) break;
      const size = readVint(bytes, at + id.length, false);
      if (!size) break;
      const body = at + id.length + size.length;
      if (containers.has(id.value)) {
        if (id.value === 0xae) entry = {};
        at = body;
        continue;
      }
      const end = body + size.value;
      if (size.unknown || end > bytes.length) break;
      if (id.value === 0x2ad7b1) timecodeScale = readUint(bytes, body, end);
      if (id.value === 0xd7 && entry) entry.number = readUint(bytes, body, end);
      if (id.value === 0x83 && entry) entry.type = readUint(bytes, body, end);
      if (entry && entry.number !== undefined && entry.type !== undefined) kindOf.set(entry.number, kinds[entry.type]);
      if (id.value === 0xe7) clusterTime = readUint(bytes, body, end);
      if (id.value === 0xa3 || id.value === 0xa1) {  // SimpleBlock, Block
        const track = readVint(bytes, body, false);
        const relative = new DataView(bytes.buffer, bytes.byteOffset + body + track.length, 2).getInt16(0);
        const time = clusterTime + relative;
        const span = spans.get(track.value) || { first: time, last: time };
        span.first = Math.min(span.first, time);
        span.last = Math.max(span.last, time);
        spans.set(track.value, span);
      }
      at = end;
    }
    const seconds = { video: 0, audio: 0 };
    for (const [track, { first, last }] of spans) {
      const kind = kindOf.get(track);
      if (kind) seconds[kind] = Math.max(seconds[kind], ((last - first) * timecodeScale) / 1e9);
    }
    return seconds;
  }

  function watch(recorder) {
    const chunks = [];
    let delivered = { video: 0, audio: 0 };
    let bytes = 0;
    let failure = null;
    const waiting = new Set();
    const wanted = () => ['video', 'audio'].filter((kind) => recorder.stream.getTracks().some((track) => track.kind === kind));
    const settle = () => {
      for (const waiter of waiting) {
        if (failure) waiter.reject(failure);
        else if (wanted().every((kind) => delivered[kind] >= waiter.seconds)) waiter.resolve();
        else continue;
        waiting.delete(waiter);
        clearTimeout(waiter.timer);
      }
    };
    recorder.addEventListener('dataavailable', async (event) => {
      chunks.push(event.data);
      const data = new Blob(chunks);
      const seconds = mediaSeconds(new Uint8Array(await data.arrayBuffer()));
      // Reads finish out of order; more data never holds less media.
      if (data.size >= bytes) {
        bytes = data.size;
        delivered = seconds;
      }
      settle();
    });
    recorder.addEventListener('error', (event) => {
      failure = event.error || new Error('the MediaRecorder failed');
      settle();
    });
    return {
      recorder,
      chunks,
      seconds: () => ({ ...delivered }),
      holds(seconds) {
        return new Promise((resolve, reject) => {
          const waiter = { seconds, resolve, reject };
          waiter.timer = setTimeout(() => {
            waiting.delete(waiter);
            reject(new Error(`the ${recorder.mimeType} recorder (${recorder.state}) delivered ` +
              `${bytes} bytes, ${JSON.stringify(delivered)} s of media, in ${hangMs / 1000} s; ` +
              `wanted ${seconds} s of ${wanted().join(' and ')}`));
          }, hangMs);
          waiting.add(waiter);
          settle();
        });
      },
    };
  }

  const recordings = [];
  const watched = new WeakMap();
  const PageMediaRecorder = window.MediaRecorder;
  window.MediaRecorder = class extends PageMediaRecorder {
    constructor(...args) {
      super(...args);
      const recording = watch(this);
      recordings.push(recording);
      watched.set(this, recording);
    }
  };
  window.recordings = recordings;

  // Records |stream| until each of its kinds of track has |seconds| of media
  // in the recorder's data, stops and resolves to the recording as a Blob of
  // |options.mimeType|. |options| go to the MediaRecorder.
  window.recordUntil = async (stream, seconds, options, { timeslice = 250 } = {}) => {
    const recorder = new window.MediaRecorder(stream, options);
    const recording = watched.get(recorder);
    const stopped = new Promise((resolve) => recorder.addEventListener('stop', resolve, { once: true }));
    recorder.start(timeslice);
    try {
      await recording.holds(seconds);
    } finally {
      if (recorder.state !== 'inactive') recorder.stop();
    }
    await stopped;
    return new Blob(recording.chunks, { type: options.mimeType });
  };

  // Resolves once |media| (a <video> or <audio> that plays) has played past
  // |seconds|, as its timeupdate events say, or after hangMs, which only
  // bounds a hang: the caller then reads how far it got.
  window.playedPast = (media, seconds) => new Promise((resolve) => {
    const bound = setTimeout(done, hangMs);
    function done() {
      clearTimeout(bound);
      media.removeEventListener('timeupdate', check);
      resolve();
    }
    function check() { if (media.currentTime >= seconds) done(); }
    media.addEventListener('timeupdate', check);
    check();
  });
})();
