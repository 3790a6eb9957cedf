// The same join with ffmpeg.wasm (@ffmpeg/ffmpeg 0.12 and its single-thread
// @ffmpeg/core), as its documentation shows it: the inputs written into the
// core's file system (a Blob read first with @ffmpeg/util's fetchFile), then
// ffmpeg -i video -i audio -map 0:v:0 -map 1:a:0 -c copy out.webm, and the
// output read back. (Mounting Blobs with WORKERFS instead, which reads them in
// small slices as ffmpeg asks, made the 10-minute pair about 2.7 times
// slower in Chromium.) The benchmark bundles this file with esbuild, and the
// browsers run that bundle.
import { FFmpeg } from '@ffmpeg/ffmpeg';
import { fetchFile } from '@ffmpeg/util';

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
  await ffmpeg.writeFile('video.webm', asBlob ? await fetchFile(video) : video);
  await ffmpeg.writeFile('audio.webm', asBlob ? await fetchFile(audio) : audio);
  state.log = [];
  const status = await ffmpeg.exec(['-i', 'video.webm', '-i', 'audio.webm', '-map', '0:v:0', '-map', '1:a:0', '-c', 'copy', 'out.webm']);
  if (status !== 0) throw new Error(`ffmpeg exited with status ${status}: ${state.log.slice(-3).join(' / ')}`);
  const output = await ffmpeg.readFile('out.webm');
  return asBlob ? new Blob([output], { type: 'video/webm' }) : output;
}

// Removes the inputs and the output from ffmpeg's file system.
export async function cleanUp(state) {
  for (const name of ['video.webm', 'audio.webm', 'out.webm']) await state.ffmpeg.deleteFile(name).catch(() => {});
}
