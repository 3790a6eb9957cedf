// The one lifecycle of a join that runs in another thread: a page's Worker,
// the live join's Worker, a worker thread of Node's (joinFiles, the joins of
// the node entry, the package's command). The caller hands a runner its job
// and hears it out:
//
//   started -> progress ... -> committed -> done      (or failed)
//
// and an abort, or a runner lost, ends it early. The rules, kept here once:
// - The job settles exactly once, whatever ends it. A runner that fails (its
//   error event, a message that cannot be read, its thread's exit) ends the
//   job as ABORTED, "The join stopped: ...".
// - An abort before the commit stops the runner and undoes what the job
//   made (a hidden file, a private file, a recording when asked) before the
//   promise rejects; after the commit the abort waits for the result, which
//   is whole. A runner that holds interruptions (mayStop() false: it is
//   replacing a file) is stopped once it lets go ('released'), or resolves.
// - On every ending the runner is either handed back to be used again (a
//   job that ended as it should) or ended, and `undo` removes what the job
//   made unless it is done.
//
// The runner speaks in messages { type }: 'progress', 'committed',
// 'released', 'done', 'failed' ({ error }, a failure record); any other goes
// to onMessage.
import { abortReason, errorFromRecord, TrackjoinError } from '../core/caller_errors.js';

// A page's Worker as a runner: { post, listen, end }.
export function workerRunner(worker) {
  return {
    post: (message, transfer = []) => worker.postMessage(message, transfer),
    listen({ message, lost }) {
      worker.onmessage = ({ data }) => message(data);
      worker.onerror = (event) => {
        event.preventDefault?.();
        lost(event.message || 'its Worker failed');
      };
      worker.onmessageerror = () => lost('a message from its Worker could not be read');
      return () => {
        worker.onmessage = null;
        worker.onerror = null;
        worker.onmessageerror = null;
      };
    },
    end: () => worker.terminate(),
  };
}

function runnerLost(reason) {
  return new TrackjoinError(`The join stopped: ${reason}`, 'ABORTED');
}

// Runs |job| ({ message, transfer }) on |runner|. Resolves to the 'done'
// message. |hooks|:
// - signal, onProgress(message), onMessage(message);
// - mayStop(): whether an abort may stop the runner now;
// - stop(runner): what an early ending asks of the runner before it is
//   ended (a live join's Worker closes its recording's files);
// - undo(): removes what the job made; on every ending but done;
// - handBack(runner, reusable): where the runner goes once the job is over
//   (default: ended), |reusable| when it ended the job itself (done or
//   failed), false when the job stopped it; an early ending waits for it.
export function runJob(runner, { message, transfer = [] }, hooks) {
  const {
    signal, onProgress = () => {}, onMessage = () => {}, mayStop = () => true,
    stop = () => {}, undo = () => {}, handBack = (ended) => ended.end(),
  } = hooks;
  if (signal?.aborted) {
    handBack(runner, true);
    return Promise.reject(abortReason(signal));
  }
  return new Promise((resolve, reject) => {
    let settled = false;
    let committed = false;
    let aborting = false;
    let unlisten = () => {};
    // What cannot be removed now stays for what removes leftovers later (a
    // page load's session, the next run).
    const undone = async () => {
      try {
        await undo();
      } catch {
        // Nothing more to do here.
      }
    };

    const settle = () => {
      if (settled) return false;
      settled = true;
      unlisten();
      signal?.removeEventListener('abort', onAbort);
      return true;
    };
    // Ends that the runner made: it can take another job, but for one whose
    // join stopped (a trap), which may hold what that join opened.
    const finished = (outcome) => {
      if (!settle()) return;
      if (outcome.type === 'done') {
        handBack(runner, true);
        resolve(outcome);
        return;
      }
      Promise.resolve(handBack(runner, outcome.error?.code !== 'ABORTED')).finally(async () => {
        await undone();
        reject(errorFromRecord(outcome.error));
      });
    };
    // Ends that stop the runner: what it made is undone first.
    const stopped = async (error) => {
      if (!settle()) return;
      try {
        await stop(runner);
      } finally {
        try {
          await handBack(runner, false);
        } finally {
          await undone();
          reject(error);
        }
      }
    };
    const tryAbort = () => {
      if (!committed && mayStop()) stopped(abortReason(signal));
    };
    function onAbort() {
      aborting = true;
      tryAbort();
    }

    unlisten = runner.listen({
      message(data) {
        if (settled) return;
        switch (data?.type) {
          case 'progress':
            if (!aborting) onProgress(data);
            return;
          case 'committed':
            committed = true;
            return;
          case 'released':
            if (aborting) tryAbort();
            return;
          case 'done':
          case 'failed':
            finished(data);
            return;
          default:
            onMessage(data);
        }
      },
      lost: (reason) => stopped(runnerLost(reason)),
    });
    signal?.addEventListener('abort', onAbort, { once: true });
    runner.post(message, transfer);
  });
}
