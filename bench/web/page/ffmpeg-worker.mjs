// ffmpeg.wasm's own Worker (@ffmpeg/ffmpeg's worker.js), with one addition:
// before it answers an EXEC or READ_FILE request, it sends a log line of type
// 'wasm-memory' with the size of the core's WebAssembly memory, which
// ffmpeg-join.mjs reads through the FFmpeg object's 'log' event.
import { memories } from './wasm-memory-hook.mjs';
import '@ffmpeg/ffmpeg/worker';

const post = self.postMessage.bind(self);
self.postMessage = (message, transfer) => {
  if (message && (message.type === 'EXEC' || message.type === 'READ_FILE')) {
    const bytes = memories.reduce((sum, memory) => sum + memory.buffer.byteLength, 0);
    post({ type: 'LOG', data: { type: 'wasm-memory', message: String(bytes) } });
  }
  post(message, transfer);
};
