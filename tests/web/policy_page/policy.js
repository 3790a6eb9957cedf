// The page of the page policy test, served under the policy being tried: it
// imports the package from ?package= (a base URL; this origin's
// node_modules/trackjoin/ when not given), passes the options workerURL and
// wasmURL (from ?wasm= when given) when ?assets is given, joins the pair under
// /media/ from Blobs and from ArrayBuffers, and leaves the joins' SHA-256 (or
// the error) in window.trackjoinResult for the test to read. digest() is
// the test pages' own (support/page_media.js, served as media.js).
const params = new URLSearchParams(location.search);
const packageRoot = new URL(params.get('package') ?? '/node_modules/trackjoin/', location.href);

async function media(name) {
  const response = await fetch(`/media/${name}`);
  if (!response.ok) throw new Error(`/media/${name}: HTTP ${response.status}`);
  return response.blob();
}

async function joinBoth() {
  const { join, joinBytes, TrackjoinError } = await import(new URL('src/browser.js', packageRoot).href);
  const options = {};
  if (params.has('assets')) {
    options.workerURL = new URL('src/worker.js', packageRoot).href;
    options.wasmURL = params.get('wasm') ?? new URL('src/trackjoin.wasm', packageRoot).href;
  }
  const [video, audio] = await Promise.all([media('short-video.webm'), media('short-audio.webm')]);
  try {
    const joined = await join(video, audio, options);
    const bytes = await joinBytes(await video.arrayBuffer(), await audio.arrayBuffer(), options);
    return { blob: await digest(joined), bytes: await digest(new Blob([bytes])) };
  } catch (error) {
    return { error: { name: error?.name, code: error?.code, message: error?.message,
      isTrackjoinError: error instanceof TrackjoinError } };
  }
}

window.trackjoinResult = joinBoth().catch((error) => ({ error: { name: error?.name, message: error?.message } }));
