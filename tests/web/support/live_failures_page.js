// Page script for live_failures_test.mjs: each row of live joins that fail,
// are aborted or are refused, run in the page. A row resolves to its
// outcome: how the join's promise settled, what recordings it left
// (listed by unfinishedJoins(), with why their joins failed), and, for a
// join that resolved, whether its File is join() of the same chunks.
(() => {
  const trackjoin = () => import('/node_modules/trackjoin/src/browser.js');
  const sha = async (blob) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', await blob.arrayBuffer()))].join();
  const fixture = async (name) => new Uint8Array(await (await fetch(`/fixtures/${name}.webm`)).arrayBuffer());

  // A stream of |data| in chunks of 1000 bytes, each given when the join
  // asks for it; then |end(controller)|: close, error, or nothing (a
  // recording still under way). |chunkAt(k, bytes)| may give another chunk.
  const chunked = (data, { end = (controller) => controller.close(), upTo = data.length, chunkAt } = {}) => {
    let at = 0;
    let k = 0;
    return new ReadableStream({
      async pull(controller) {
        if (at >= upTo) {
          end(controller);
          return;
        }
        const bytes = data.slice(at, Math.min(at + 1000, upTo));
        at += 1000;
        controller.enqueue(chunkAt ? await chunkAt(k++, bytes) : bytes);
      },
    }, { highWaterMark: 0 });
  };

  // A Blob that cannot be read: a File of the private file system whose
  // file changed after it was taken (browsers refuse such reads).
  const unreadableChunk = async (bytes) => {
    const root = await navigator.storage.getDirectory();
    const handle = await root.getFileHandle('changed-chunk.bin', { create: true });
    let writable = await handle.createWritable();
    await writable.write(bytes);
    await writable.close();
    const file = await handle.getFile();
    writable = await handle.createWritable();
    await writable.write(new Uint8Array(bytes.length + 1));
    await writable.close();
    return file;
  };

  // The recordings left, once the joins that hold them have let them go.
  const recordingsLeft = async () => {
    const root = await navigator.storage.getDirectory();
    const folder = await root.getDirectoryHandle('trackjoin-recordings', { create: true });
    const ids = [];
    for await (const id of folder.keys()) ids.push(id);
    for (const id of ids) await navigator.locks.request(`trackjoin-recording:${id}`, () => {});
    const left = [];
    for await (const id of folder.keys()) left.push(id);
    return left;
  };

  // How |joining| settled, and what it left; the leftovers are discarded
  // after, so that each row starts with none. A join that resolved is
  // compared with join() of |chunks| at the audio offset it applied
  // (|audioOffset()|, once it has resolved).
  const outcome = async (joining, { chunks, audioOffset = () => 0 } = {}) => {
    const { join, unfinishedJoins } = await trackjoin();
    const result = {};
    try {
      const file = await joining;
      Object.assign(result, { settled: 'resolved', size: file.size, fileName: file.name, fileType: file.type });
      if (chunks) result.wholeJoin = (await sha(file)) === (await sha(await join(...chunks, { audioOffset: audioOffset() })));
    } catch (error) {
      Object.assign(result, { settled: 'rejected', name: error.name, code: error.code, message: error.message,
        recordingId: error.recordingId });
    }
    result.left = (await recordingsLeft()).length;
    const listed = await unfinishedJoins();
    result.listed = listed.map((entry) => ({ id: entry.id, size: entry.size, failure: entry.failure }));
    for (const entry of listed) await entry.discard();
    return result;
  };

  const recordedPair = async () => Promise.all([fixture('recorded-vp8'), fixture('recorded-opus')]);
  const blobs = (video, audio) => [new Blob([video]), new Blob([audio])];
  const started = (recorder) => new Promise((resolve) => {
    recorder.addEventListener('dataavailable', resolve, { once: true });
    recorder.start(100);
  });

  // Runs |use(recorder, makeSeekableLive)| with a recorder of |mimeType| of
  // the page's media; the recorder and the media are stopped after.
  const withRecorder = async (mimeType, use) => {
    const { makeSeekableLive } = await trackjoin();
    const source = await startMedia();
    const recorder = new MediaRecorder(source.both, { mimeType });
    try {
      return await use(recorder, makeSeekableLive);
    } finally {
      if (recorder.state !== 'inactive') recorder.stop();
      source.stop();
    }
  };

  window.failureRows = {
    async 'a chunk whose read fails'() {
      const { joinLive } = await trackjoin();
      const [video, audio] = await recordedPair();
      return outcome(joinLive(chunked(video, { chunkAt: (k, bytes) => (k === 6 ? unreadableChunk(bytes) : bytes) }),
        chunked(audio)));
    },
    async 'a stream that fails after its first chunks'() {
      const { joinLive } = await trackjoin();
      const [video, audio] = await recordedPair();
      return outcome(joinLive(chunked(video, { end: (controller) => controller.error(new Error('camera unplugged')),
        upTo: 20000 }), chunked(audio)));
    },
    async 'a stream of what is not a chunk'() {
      const { makeSeekableLive } = await trackjoin();
      return outcome(makeSeekableLive(new ReadableStream({ start(c) { c.enqueue(42); c.close(); } })));
    },
    async 'a recording that is not WebM'() {
      const { joinLive } = await trackjoin();
      const [, audio] = await recordedPair();
      return outcome(joinLive(chunked(new TextEncoder().encode('not a recording'.repeat(100))), chunked(audio)));
    },
    async 'an abort while it joins'() {
      const { joinLive } = await trackjoin();
      const [video, audio] = await recordedPair();
      const controller = new AbortController();
      return outcome(joinLive(chunked(video, { end: () => {}, upTo: 20000 }), chunked(audio, { end: () => {}, upTo: 5000 }),
        { signal: controller.signal, onProgress: () => controller.abort() }));
    },
    async 'an abort before it starts'() {
      const { joinLive } = await trackjoin();
      const [video, audio] = await recordedPair();
      return outcome(joinLive(chunked(video), chunked(audio), { signal: AbortSignal.abort() }));
    },
    'a recorder already recording': () => withRecorder('video/webm', async (recorder, makeSeekableLive) => {
      await started(recorder);
      return outcome(makeSeekableLive(recorder));
    }),
    'a recorder of MP4': () => withRecorder('video/mp4', (recorder, makeSeekableLive) => outcome(makeSeekableLive(recorder))),
    'a recorder given to two live joins': () => withRecorder('video/webm', async (recorder, makeSeekableLive) => {
      const first = makeSeekableLive(recorder);
      let second;
      try {
        await makeSeekableLive(recorder);
        second = { settled: 'resolved' };
      } catch (error) {
        second = { settled: 'rejected', name: error.name, message: error.message };
      }
      await started(recorder);
      recorder.stop();
      // What is left once the first is done.
      const firstOutcome = await outcome(first);
      return { ...firstOutcome, ...second, first: firstOutcome.settled };
    }),
    'a recorder that fails': () => withRecorder('video/webm', async (recorder, makeSeekableLive) => {
      const joining = makeSeekableLive(recorder);
      await started(recorder);
      await new Promise((resolve) => recorder.addEventListener('dataavailable', resolve, { once: true }));
      recorder.dispatchEvent(Object.assign(new Event('error'), { error: new DOMException('the camera failed', 'UnknownError') }));
      return outcome(joining);
    }),
    'a recorder of Matroska': () => withRecorder('video/x-matroska;codecs=vp8,opus', async (recorder, makeSeekableLive) => {
      const chunks = [];
      recorder.addEventListener('dataavailable', (event) => chunks.push(event.data));
      const joining = makeSeekableLive(recorder);
      await started(recorder);
      while (chunks.length < 4) await new Promise((resolve) => recorder.addEventListener('dataavailable', resolve, { once: true }));
      recorder.stop();
      await new Promise((resolve) => recorder.addEventListener('stop', resolve, { once: true }));
      const recording = new Blob(chunks);
      return outcome(joining, { chunks: [recording, recording] });
    }),
    // The join waits for both recorders' starts before it joins: one that
    // fails before it starts ends the join all the same.
    async 'a recorder that fails before it starts'() {
      const { joinLive } = await trackjoin();
      const source = await startMedia();
      const video = new MediaRecorder(source.video, { mimeType: 'video/webm' });
      const audio = new MediaRecorder(source.sound, { mimeType: 'audio/webm' });
      const joining = joinLive(video, audio);
      try {
        await started(video);
        audio.dispatchEvent(Object.assign(new Event('error'), { error: new DOMException('no microphone', 'NotAllowedError') }));
        return await outcome(joining);
      } finally {
        video.stop();
        source.stop();
      }
    },
    // The camera unplugged: a recorder whose tracks have all ended stops by
    // itself; the join goes on with the other, and says how far each got.
    async 'a track that ends while its recorder runs'() {
      const { joinLive } = await trackjoin();
      const source = await startMedia();
      const recorders = { video: new MediaRecorder(source.video, { mimeType: 'video/webm' }),
        audio: new MediaRecorder(source.sound, { mimeType: 'audio/webm' }) };
      const chunks = { video: [], audio: [] };
      const chunkCount = (kind, count) => new Promise((resolve) => {
        const listener = () => {
          if (chunks[kind].length < count) return;
          recorders[kind].removeEventListener('dataavailable', listener);
          resolve();
        };
        recorders[kind].addEventListener('dataavailable', listener);
      });
      for (const kind of ['video', 'audio']) {
        recorders[kind].addEventListener('dataavailable', (event) => chunks[kind].push(event.data));
      }
      let recorded = null;
      let audioOffset = null;
      const joining = joinLive(recorders.video, recorders.audio, {
        onProgress: (seconds, sides) => { recorded = sides; },
        onAudioOffset: (offset) => { audioOffset = offset; },
      });
      const stopped = (kind) => new Promise((resolve) => recorders[kind].addEventListener('stop', resolve, { once: true }));
      const videoStopped = stopped('video');
      recorders.video.start(100);
      recorders.audio.start(100);
      await Promise.all([chunkCount('video', 5), chunkCount('audio', 5)]);
      for (const track of source.video.getTracks()) track.stop();
      await videoStopped;
      // A second more of audio.
      await chunkCount('audio', chunks.audio.length + 10);
      const audioStopped = stopped('audio');
      recorders.audio.stop();
      await audioStopped;
      source.stop();
      const result = await outcome(joining,
        { chunks: [new Blob(chunks.video), new Blob(chunks.audio)], audioOffset: () => audioOffset });
      return { ...result, recorded, audioOffset };
    },
    // Run where the test has set the origin's quota to hold only part of
    // the recording and its join: both go on in memory.
    async 'storage that refuses part-way'() {
      const { joinLive } = await trackjoin();
      const [video, audio] = await recordedPair();
      return outcome(joinLive(chunked(video), chunked(audio)), { chunks: blobs(video, audio) });
    },
    // Two lists of the same leftover: one discards it, the other's entry is
    // then stale.
    async 'an entry another call discarded'() {
      const { joinLive, unfinishedJoins } = await trackjoin();
      const [video, audio] = await recordedPair();
      try {
        await joinLive(chunked(video, { end: (controller) => controller.error(new Error('unplugged')), upTo: 20000 }),
          chunked(audio));
      } catch {
        // Leaves its recording.
      }
      const [stale] = await unfinishedJoins();
      const [fresh] = await unfinishedJoins();
      const result = { discardedFresh: await fresh.discard() };
      try {
        await stale.finish();
        result.staleFinish = 'resolved';
      } catch (error) {
        result.staleFinish = `${error.name} ${error.code}`;
      }
      result.staleDiscard = await stale.discard();
      return { ...result, ...(await outcome(Promise.reject(new Error('nothing')))) };
    },
  };
})();
