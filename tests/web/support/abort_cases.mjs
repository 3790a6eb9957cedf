// The abort cases every browser runs, in a page of the package's site
// (package_site.mjs): a join of the long pair aborted from its own progress
// mid-join, then a join of the |after| pair ('short' or 'long'), then a join
// whose signal is aborted before it starts, which must start no Worker.
// Self-contained, since each driver sends its source to the page (puppeteer's
// evaluate, WebDriver's scripts). Resolves to { midJoin: { name,
// isDOMException, abortedAt }, afterAbort: SHA-256, before: { name,
// workersStarted } }.
export async function abortCases(after) {
  const { join } = await import('/node_modules/trackjoin/src/browser.js');
  const media = async (name) => (await fetch(`/media/${name}.webm`)).blob();
  const digest = async (blob) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', await blob.arrayBuffer()))]
    .map((byte) => byte.toString(16).padStart(2, '0')).join('');
  const failure = (error) => ({ name: error?.name, message: error?.message, isDOMException: error instanceof DOMException });
  const [longVideo, longAudio, afterVideo, afterAudio] = await Promise.all(
    ['long-video', 'long-audio', `${after}-video`, `${after}-audio`].map(media));
  const result = {};
  const controller = new AbortController();
  let abortedAt = null;
  try {
    await join(longVideo, longAudio, {
      signal: controller.signal,
      onProgress: (fraction) => {
        if (abortedAt === null && fraction < 1) {
          abortedAt = fraction;
          controller.abort();
        }
      },
    });
    result.midJoin = { resolved: true, abortedAt };
  } catch (error) {
    result.midJoin = { ...failure(error), abortedAt };
  }
  result.afterAbort = await digest(await join(afterVideo, afterAudio));
  const workersBefore = window.workersStarted;
  try {
    await join(afterVideo, afterAudio, { signal: AbortSignal.abort() });
    result.before = { resolved: true };
  } catch (error) {
    result.before = { ...failure(error), workersStarted: window.workersStarted - workersBefore };
  }
  return result;
}
