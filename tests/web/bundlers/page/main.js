// The page that every setup of the bundler matrix builds, as a new user
// writes it: it imports 'trackjoin', joins the two media files served under
// /media/ once from Blobs and once from ArrayBuffers, and leaves the joins'
// SHA-256 (or the error) in window.trackjoinResult for the test to read.
import { join, joinBytes } from 'trackjoin';

async function sha256(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return [...digest].map((byte) => byte.toString(16).padStart(2, '0')).join('');
}

async function media(name) {
  const response = await fetch(`/media/${name}`);
  if (!response.ok) throw new Error(`/media/${name}: HTTP ${response.status}`);
  return response.blob();
}

async function joinBoth() {
  const [video, audio] = await Promise.all([media('recorded-vp8.webm'), media('recorded-opus.webm')]);
  const joined = await join(video, audio);
  const bytes = await joinBytes(await video.arrayBuffer(), await audio.arrayBuffer());
  return {
    blob: { isBlob: joined instanceof Blob, type: joined.type, sha256: await sha256(await joined.arrayBuffer()) },
    bytes: { isUint8Array: bytes instanceof Uint8Array, sha256: await sha256(bytes) },
  };
}

window.trackjoinResult = joinBoth().catch((error) => ({
  error: `${error?.name}: ${error?.message}${error?.code ? ` (code ${error.code})` : ''}`,
}));
