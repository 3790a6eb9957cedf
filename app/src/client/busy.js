// Whether a join or a recording is under way: the app offers an update only
// once none is, since the update reloads the page.
let running = 0;
const listeners = new Set();
const changed = () => { for (const listener of listeners) listener(running > 0); };

// |work| (a promise) counts as under way until it settles; returns it.
export function busyWith(work) {
  running += 1;
  changed();
  return work.finally(() => {
    running -= 1;
    changed();
  });
}

export const isBusy = () => running > 0;
export const onBusyChange = (listener) => listeners.add(listener);
