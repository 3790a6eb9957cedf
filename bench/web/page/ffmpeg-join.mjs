// The same join with ffmpeg.wasm (@ffmpeg/ffmpeg 0.12 and its single-thread
// @ffmpeg/core), as its documentation shows it: ffmpeg -i video -i audio
// -map 0:v:0 -map 1:a:0 -c copy out.webm inside the core's file system. Bytes
// are written into that file system; Blobs are mounted with WORKERFS, which
// reads them in slices as the join goes. The benchmark bundles this file
// with esbuild, and the browsers run that bundle.
import { FFmpeg } from '@ffmpeg/ffmpeg';

// Loads the core from |urls| ({ coreURL, wasmURL, classWorkerURL }), all on
// the local server.
export async function loadFfmpeg(urls) {
  const ffmpeg = new FFmpeg();
  const state = { ffmpeg, wasmMemoryBytes: 0, log: [] };
  ffmpeg.on('log', ({ type, message }) => {
    if (type === 'wasm-memory') {
      state.wasmMemoryBytes = Math.max(state.wasmMemoryBytes, Number(message));
    } else {
      state.log.push(message);
      if (state.log.length > 20) state.log.shift();
    }
  });
  await ffmpeg.load(urls);
  return state;
}

// Joins two Blobs into a Blob, or two Uint8Arrays into a Uint8Array (whose
// buffers go to ffmpeg's Worker: pass copies). Call cleanUp(state) after it.
export async function ffmpegJoin(state, video, audio) {
  const { ffmpeg } = state;
  const asBlob = video instanceof Blob;
  let inputs;
  if (asBlob) {
    await ffmpeg.createDir('/in');
    await ffmpeg.mount('WORKERFS', { blobs: [{ name: 'video.webm', data: video }, { name: 'audio.webm', data: audio }] }, '/in');
    inputs = ['/in/video.webm', '/in/audio.webm'];
  } else {
    await ffmpeg.writeFile('video.webm', video);
    await ffmpeg.writeFile('audio.webm', audio);
    inputs = ['video.webm', 'audio.webm'];
  }
  state.log = [];
  const status = await ffmpeg.exec(['-i', inputs[0], '-i', inputs[1], '-map', '0:v:0', '-map', '1:a:0', '-c', 'copy', 'out.webm']);
  if (status !== 0) throw new Error(`ffmpeg exited with status ${status}: ${state.log.slice(-3).join(' / ')}`);
  const output = await ffmpeg.readFile('out.webm');
  return asBlob ? new Blob([output], { type: 'video/webm' }) : output;
}

// Removes the inputs and the output from ffmpeg's file system.
export async function cleanUp(state, asBlob) {
  const { ffmpeg } = state;
  const ignore = () => {};
  await ffmpeg.deleteFile('out.webm').catch(ignore);
  if (asBlob) {
    await ffmpeg.unmount('/in').catch(ignore);
    await ffmpeg.deleteDir('/in').catch(ignore);
  } else {
    await ffmpeg.deleteFile('video.webm').catch(ignore);
    await ffmpeg.deleteFile('audio.webm').catch(ignore);
  }
}
