// Interruptions of a join of files that runs in a thread of its own: a
// signal to the package's command, an abort of joinFiles. The thread that
// owns the join interrupts it; the joining thread says, through shared
// memory, which hidden file an interruption must remove, and holds
// interruptions off while it replaces the destination, as the native command
// holds its signals.
import { rmSync } from 'node:fs';

const kPathCapacity = 65536;
const kInterrupted = -1;

// The memory both threads share: [holds, or -1 once interrupted; the hidden
// file's path length, 0 for none], then the path, UTF-8.
export function interruptionState() {
  return new SharedArrayBuffer(8 + kPathCapacity);
}

// The joining thread's side: the Env's hooks (node_env.js). |onReleased|
// runs when the last hold ends, so that the owner can act on what waited.
export function interruptionHooks(state, onReleased) {
  const control = new Int32Array(state, 0, 2);
  const pathBytes = new Uint8Array(state, 8);
  return {
    removeOnInterruption(file) {
      const encoded = new TextEncoder().encode(file);
      if (encoded.length > pathBytes.length) return;
      pathBytes.set(encoded);
      Atomics.store(control, 1, encoded.length);
    },
    stopRemovingOnInterruption() {
      Atomics.store(control, 1, 0);
    },
    // Once interrupted, the thread waits here to be ended.
    hold() {
      for (;;) {
        const holds = Atomics.load(control, 0);
        if (holds === kInterrupted) Atomics.wait(control, 0, kInterrupted);
        else if (Atomics.compareExchange(control, 0, holds, holds + 1) === holds) return;
      }
    },
    release() {
      if (Atomics.sub(control, 0, 1) === 1) onReleased();
    },
  };
}

// The owner's side: true once the join is interrupted and its hidden file
// removed; false while it holds interruptions (try again when it releases
// them). The joining thread is then to be ended.
export function interruptJoin(state) {
  const control = new Int32Array(state, 0, 2);
  if (Atomics.compareExchange(control, 0, 0, kInterrupted) !== 0) return false;
  const length = Atomics.load(control, 1);
  if (length > 0) {
    const file = new TextDecoder().decode(new Uint8Array(state, 8, length).slice());
    try {
      rmSync(file, { force: true });
    } catch {
      // A file that cannot be removed stays; there is nothing more to do.
    }
  }
  return true;
}
