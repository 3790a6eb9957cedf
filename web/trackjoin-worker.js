// The Worker that trackjoin.js starts for joins called from a page: each
// message is one join, answered with the joined Blob (or bytes) or the
// failure.
import { serveWorkerJob } from './trackjoin.js';

self.onmessage = async ({ data }) => {
  const reply = await serveWorkerJob(data);
  // Joined bytes go to the page without a copy; a Blob is passed by reference.
  const transfer = reply.output instanceof Uint8Array ? [reply.output.buffer] : [];
  self.postMessage(reply, transfer);
};
