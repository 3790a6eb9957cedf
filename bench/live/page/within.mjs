// Shared by the page (runner.mjs) and the driver (bench.mjs).

// Resolves to |promise|'s value, or to |late| once |ms| have passed.
export async function within(promise, ms, late) {
  let timer;
  const expired = new Promise((resolve) => { timer = setTimeout(() => resolve(late), ms); });
  try {
    return await Promise.race([promise, expired]);
  } finally {
    clearTimeout(timer);
  }
}
