// The page's claim on its joins in the origin's private file system: a page
// load is a session, trackjoin/SESSION/ its folder, and a Web Lock named
// after it, held until the page goes, says the folder is in use. The first
// call of the package in a page load, whatever it is, removes the folders
// of the sessions that have ended (their results no page holds any more),
// and of those still open (other tabs) once they end.

let session;
let endedRemoved = Promise.resolve();

// This page load's session id, claimed by its first call; null where the
// page has no private file system or no Web Locks.
export function pageSession() {
  session ??= claimSession();
  return session;
}

// Resolves once the folders of the sessions that had ended when this page
// load claimed its own are removed.
export async function endedSessionsRemoved() {
  await pageSession();
  return endedRemoved;
}

async function claimSession() {
  if (!globalThis.navigator?.locks || !navigator.storage?.getDirectory) return null;
  const id = crypto.randomUUID();
  await new Promise((granted) => {
    navigator.locks.request(`trackjoin:${id}`, () => {
      granted();
      return new Promise(() => {});
    });
  });
  endedRemoved = removeEndedSessions(id);
  return id;
}

async function joinsFolder() {
  const root = await navigator.storage.getDirectory();
  return root.getDirectoryHandle('trackjoin');
}

// Each folder of another session goes once its lock is free: at once for a
// page load that has ended; later for one that is still open (or a page
// being reloaded, which has not let go of it yet), when it ends, which
// nothing waits for.
async function removeEndedSessions(current) {
  try {
    const joins = await joinsFolder();
    const removals = [];
    for await (const name of joins.keys()) {
      if (name === current) continue;
      const lock = `trackjoin:${name}`;
      const remove = () => joins.removeEntry(name, { recursive: true });
      removals.push(navigator.locks.request(lock, { ifAvailable: true }, (held) => {
        if (!held) navigator.locks.request(lock, remove).catch(() => {});
        return held && remove();
      }).catch(() => {}));
    }
    await Promise.all(removals);
  } catch {
    // Nothing to remove, or no private file system here.
  }
}

// Removes an entry of this session (a released result, or the file of a join
// aborted mid-write). Resolves to whether it is gone; what cannot be removed
// now goes with the session.
export async function removeEntry(id, name) {
  try {
    const folder = await (await joinsFolder()).getDirectoryHandle(id);
    await folder.removeEntry(name);
    return true;
  } catch {
    return false;
  }
}
