// Results that hold storage the browser does not free by itself: a join's
// file in the origin's private file system (`storage: 'opfs'`). Each such
// result, as the caller got it, maps to what removes its file.
const releases = new WeakMap();  // result -> async () => boolean, whether it removed the file

export function keepReleasable(result, remove) {
  releases.set(result, remove);
}

// Removes the private file of |result|, which then no longer reads (object
// URLs made from it neither). Resolves to true when its file was removed;
// false for a result that holds none (a Blob in memory, which the browser
// frees once nothing refers to it, or one released already), or whose file
// could not be removed now (the next page load removes it).
export async function release(result) {
  const remove = releases.get(result);
  if (!remove) return false;
  releases.delete(result);
  return remove();
}
