// Page code: every join the browser entry offers, its options and errors.
import {
  join, joinBytes, joinLive, joinReport, joinToFile, makeSeekable, makeSeekableLive, release, TrackjoinError,
  unfinishedJoins,
} from 'trackjoin';
import type { JoinOptions, LiveJoinOptions, TrackjoinErrorCode, UnfinishedJoin, WebmInput } from 'trackjoin';
import { workerModuleURL } from 'trackjoin/worker';

export async function joinRecordings(video: File, audio: Blob, handle: FileSystemFileHandle): Promise<string> {
  const controller = new AbortController();
  const options: JoinOptions = {
    signal: controller.signal,
    onProgress: (fraction) => console.log(fraction.toFixed(2)),
    wasmModule: await WebAssembly.compileStreaming(fetch('/trackjoin.wasm')),
    wasmURL: new URL('/trackjoin.wasm', location.href),
    workerURL: workerModuleURL,
    transfer: true,
    audioOffset: -120.5,
  };
  const named: File = await join(video, audio, { ...options, name: 'joined.webm' });
  const inputs: WebmInput[] = [new Uint8Array(await video.arrayBuffer()), await audio.arrayBuffer()];
  const blob: Blob = await join(inputs[0], inputs[1]);
  const onDisk: File = await join(video, audio, { storage: 'opfs', name: 'kept.webm' });
  const removed: boolean = await release(onDisk);
  const seekable: File = await makeSeekable(video, { name: 'seekable.webm', signal: controller.signal });
  // Joined bytes go where a buffer that is not shared is wanted.
  const bytes = await joinBytes(video, audio, options);
  const digest = await crypto.subtle.digest('SHA-256', bytes);
  await fetch('/upload', { method: 'POST', body: bytes });
  const copy = new Blob([bytes], { type: 'video/webm' });
  const { output, wasmMemoryBytes } = await joinReport(video, audio);
  const written = await joinToFile(video, audio, handle, { signal: controller.signal });
  return `${named.name} ${blob.size} ${removed} ${seekable.name} ${digest.byteLength} ${copy.size} ${output.size} ${wasmMemoryBytes} ${written.wasmMemoryBytes}`;
}

// Recorders joined while they record, and what a closed tab left.
export async function joinWhileRecording(camera: MediaStream, microphone: MediaStream, chunks: ReadableStream<Blob>,
  handle: FileSystemFileHandle): Promise<string> {
  const video = new MediaRecorder(camera);
  const audio = new MediaRecorder(microphone);
  const options: LiveJoinOptions = {
    onProgress: (seconds) => console.log(seconds.toFixed(1)), name: 'take.webm', audioOffset: 40, alignStarts: true,
    onAudioOffset: (offset) => console.log(offset.toFixed(3)),
  };
  const joined = joinLive(video, audio, options);
  video.start(1000);
  audio.start(1000);
  const file: File = await joined;
  const seekable: File = await makeSeekableLive(chunks, { fileHandle: handle, storage: 'memory' });
  const left: UnfinishedJoin[] = await unfinishedJoins();
  const finished: File[] = await Promise.all(left.filter((recording) => recording.recorders === 2).map((recording) =>
    recording.finish({ audioOffset: recording.audioOffset === 0 ? 0 : 10 })));
  const discarded: boolean[] = await Promise.all(left.map((recording) => recording.discard()));
  return `${file.name} ${seekable.size} ${left[0]?.startedAt.toISOString()} ${finished.length} ${discarded.length}`;
}

export function describe(error: unknown): string {
  if (!(error instanceof TrackjoinError)) return String(error);
  const code: TrackjoinErrorCode = error.code;
  switch (code) {
    case 'VIDEO_NOT_WEBM':
    case 'AUDIO_NOT_WEBM':
      return 'not a WebM file';
    case 'VIDEO_UNREADABLE':
    case 'AUDIO_UNREADABLE':
      return `could not read it: ${error.message}`;
    default:
      return `${error.name} ${code}`;
  }
}
