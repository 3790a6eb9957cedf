// The Worker that trackjoin.js starts for joins called from a page: each
// message is one join, answered with the joined Blob or the failure.
import { serveWorkerJob } from './trackjoin.js';

self.onmessage = async ({ data }) => {
  self.postMessage(await serveWorkerJob(data));
};
