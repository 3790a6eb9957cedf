// Runners (a page's Workers, Node's worker threads) kept between joins and
// shared by them, as many at work at once as |limit| allows; the joins past
// it wait in line, in the order they came. A runner is only ever handed a job
// once it has started (loaded its modules): a join aborted while its runner
// starts leaves that runner to start and wait idle, as ending a thread that
// is still loading would leak what it was loading.
import { abortReason } from '../core/caller_errors.js';

export class RunnerPool {
  // |start(key)| resolves to a started runner ({ end() } at least) for
  // |key| (the script it runs); |limit| runners work at once, |idleKept| wait
  // idle for the next job of their key; |onIdle(runner)| and
  // |onBusy(runner)| hear when a runner waits or works.
  constructor({ start, limit = Infinity, idleKept = 2, onIdle = () => {}, onBusy = () => {} }) {
    this.start = start;
    this.limit = limit;
    this.idleKept = idleKept;
    this.onIdle = onIdle;
    this.onBusy = onBusy;
    this.busy = 0;
    this.idle = new Map();  // key -> runners waiting for a job
    this.waiting = [];  // { key, granted, refused, signal, onAbort }
  }

  // Resolves to a runner for |key| once one may work; rejects with the
  // abort's reason when |signal| aborts first, taking nothing.
  acquire(key = '', signal) {
    if (signal?.aborted) return Promise.reject(abortReason(signal));
    return new Promise((granted, refused) => {
      const waiter = { key, granted, refused, signal };
      waiter.onAbort = () => {
        this.waiting.splice(this.waiting.indexOf(waiter), 1);
        refused(abortReason(signal));
      };
      signal?.addEventListener('abort', waiter.onAbort, { once: true });
      this.waiting.push(waiter);
      this.serve();
    });
  }

  // Gives back a runner |acquire| handed out: kept for the next job when
  // |reusable| and fewer than idleKept wait, else ended. Resolves once it
  // is kept or ended.
  async handBack(key, runner, reusable) {
    this.busy--;
    const kept = this.keep(key, runner, reusable);
    this.serve();
    await kept;
  }

  setLimit(limit) {
    this.limit = limit;
    this.serve();
  }

  keep(key, runner, reusable) {
    const idle = this.idle.get(key) ?? [];
    if (!reusable || idle.length >= this.idleKept) return runner.end();
    idle.push(runner);
    this.idle.set(key, idle);
    this.onIdle(runner);
    return undefined;
  }

  serve() {
    while (this.waiting.length && this.busy < this.limit) {
      const waiter = this.waiting.shift();
      waiter.signal?.removeEventListener('abort', waiter.onAbort);
      this.busy++;
      const idle = this.idle.get(waiter.key);
      if (idle?.length) {
        const runner = idle.pop();
        this.onBusy(runner);
        waiter.granted(runner);
        continue;
      }
      this.start(waiter.key).then((runner) => {
        // An abort while it started: the runner waits for another job.
        if (waiter.signal?.aborted) {
          this.handBack(waiter.key, runner, true);
          waiter.refused(abortReason(waiter.signal));
          return;
        }
        this.onBusy(runner);
        waiter.granted(runner);
      }, (error) => {
        this.busy--;
        waiter.refused(error);
        this.serve();
      });
    }
  }
}
