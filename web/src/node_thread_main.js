// The worker thread of node_thread.js: one join, then it is ended.
import { parentPort } from 'node:worker_threads';
import { failureRecord } from './failures.js';
import { interruptionHooks } from './interruptions.js';
import { joinHere } from './join_here.js';
import { joinFilesHere } from './node_files.js';

parentPort.once('message', async (job) => {
  const onProgress = job.wantsProgress ? (fraction) => parentPort.postMessage({ type: 'progress', fraction }) : null;
  try {
    const joined = job.files
      ? joinFilesHere(job.module, job.files, onProgress,
        interruptionHooks(job.interruptions, () => parentPort.postMessage({ type: 'released' })))
      : await joinHere(job.module, job.video, job.audio, job, { onProgress });
    const transfer = joined.output instanceof Uint8Array ? [joined.output.buffer] : [];
    parentPort.postMessage({ type: 'done', ...joined }, transfer);
  } catch (error) {
    parentPort.postMessage({ type: 'failed', error: failureRecord(error) });
  }
});
