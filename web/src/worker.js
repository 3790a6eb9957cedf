// The package's Worker: each message is one join, answered with its progress
// and then the joined Blob (or bytes) or the failure; or a live join, fed
// the recorders' chunks as they come; or a file to describe. The page hands it the
// compiled core with every job, so the Worker fetches nothing.
//
// The page also imports this module, only to learn the URL it was served
// from (a bundler's chunk of its own): there it does nothing else.
import { failureRecord } from './core/join_failures.js';
import { describeHere } from './describe/run_describe.js';
import { joinHere } from './join/run_join.js';
import { startLiveJoin } from './live/run_live_join.js';

export const workerModuleURL = import.meta.url;

const inWorker = typeof WorkerGlobalScope === 'function' && self instanceof WorkerGlobalScope;

// A live join takes more than one message: it starts, then comes each chunk
// of its recorders, the audio's offset once their starts give it ('offset'),
// then their end ('chunk', 'end'), or 'discard'.
let liveJoin = null;  // Promise of startLiveJoin's result

function startLive(job) {
  const progress = job.wantsProgress
    ? (seconds, recorded) => self.postMessage({ type: 'progress', seconds, recorded })
    : null;
  liveJoin = startLiveJoin(job.module, job, {
    onProgress: progress,
    onEntry: (name) => self.postMessage({ type: 'entry', name }),
  });
  liveJoin.then((live) => live.done).then(({ output, wasmMemoryBytes, entry }) => {
    self.postMessage({ type: 'done', output, wasmMemoryBytes, entry });
  }).catch((error) => self.postMessage({ type: 'failed', error: failureRecord(error) }));
}

async function joinOnce(job) {
  try {
    const { output, wasmMemoryBytes, entry } = await joinHere(job.module, job.video, job.audio, job, {
      onProgress: job.wantsProgress ? (fraction) => self.postMessage({ type: 'progress', fraction }) : null,
      onEntry: (name) => self.postMessage({ type: 'entry', name }),
      onCommit: () => self.postMessage({ type: 'committed' }),
    });
    // Joined bytes go to the page without a copy; a Blob is passed by
    // reference.
    self.postMessage({ type: 'done', output, wasmMemoryBytes, entry }, output instanceof Uint8Array ? [output.buffer] : []);
  } catch (error) {
    self.postMessage({ type: 'failed', error: failureRecord(error) });
  }
}

async function describeOnce(job) {
  try {
    self.postMessage({ type: 'done', output: await describeHere(job.module, job.input) });
  } catch (error) {
    self.postMessage({ type: 'failed', error: failureRecord(error) });
  }
}

if (inWorker) {
  self.onmessage = ({ data: message }) => {
    switch (message.type) {
      case 'live':
        startLive(message);
        break;
      // In the order they came, once the live join has started.
      case 'chunk':
        liveJoin?.then((live) => live.append(message.source, message.chunk));
        break;
      case 'end':
        liveJoin?.then((live) => live.end(message.source));
        break;
      case 'offset':
        liveJoin?.then((live) => live.setAudioOffset(message.audioOffsetNs));
        break;
      case 'describe':
        describeOnce(message);
        break;
      case 'discard':
        liveJoin?.then((live) => live.discard()).finally(() => self.postMessage({ type: 'discarded' }));
        break;
      default:
        joinOnce(message);
    }
  };
  self.postMessage({ type: 'ready' });
}
