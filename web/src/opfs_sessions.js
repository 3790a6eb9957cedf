// The page's claim on its joins in the origin's private file system: a page
// load is a session, trackjoin/SESSION/ its folder, and a Web Lock named
// after it, held until the page goes, says the folder is in use. The first
// join of a page load, whatever its storage, removes the folders of the
// sessions that have ended, and of those still open (other tabs) once they
// end.

let session;

// This page load's session id, claimed by its first join; null where the
// page has no private file system or no Web Locks.
export function pageSession() {
  session ??= claimSession();
  return session;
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
  removeEndedSessions(id);
  return id;
}

async function joinsFolder() {
  const root = await navigator.storage.getDirectory();
  return root.getDirectoryHandle('trackjoin');
}

// Each folder of another session goes once its lock is free: at once for a
// page load that has ended (or as soon as a page being reloaded lets go of
// it), later for one that is still open, when it ends. Nothing waits for it.
async function removeEndedSessions(current) {
  try {
    const joins = await joinsFolder();
    for await (const name of joins.keys()) {
      if (name === current) continue;
      navigator.locks.request(`trackjoin:${name}`, () => joins.removeEntry(name, { recursive: true }))
        .catch(() => {});
    }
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
