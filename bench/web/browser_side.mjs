// A browser the benchmark keeps open for the whole run: one page of the
// local server, with page/runner.mjs driven through page.evaluate. Every
// call has a bound: a call that has not answered within it is failed with
// what the page says it is doing, and the browser is then of no more use
// (its page may still be busy with the call): the caller closes it and opens
// another.
import { launchBrowser, missingBrowser } from '../../tests/browser/browsers.mjs';

const kStatusLimitMs = 30000;
const kCloseLimitMs = 30000;

// Resolves to |promise|'s value, or to |late()| once |ms| have passed.
async function within(promise, ms, late) {
  let timer;
  const expired = new Promise((resolve) => { timer = setTimeout(resolve, ms); });
  const settled = promise.then((value) => ({ value }), (error) => ({ error }));
  const first = await Promise.race([settled, expired.then(() => null)]);
  clearTimeout(timer);
  if (first === null) return late();
  if (first.error) throw first.error;
  return first.value;
}

export class CallTimeout extends Error {}

// Opens |name| ('chromium', 'firefox' or 'webkit') on |server|'s index.html. Every
// call(fn, ...args) that has not settled within |callLimitMs| rejects with
// a CallTimeout. Resolves to { version, call, collectGarbage(), close() },
// or { missing } when the browser is not installed.
export async function openBrowser(name, server, { callLimitMs }) {
  const missing = missingBrowser(name);
  if (missing) return { missing };
  // The browser protocol's own bound comes after the benchmark's.
  const browser = await launchBrowser(name, { protocolTimeout: callLimitMs + 2 * kStatusLimitMs });
  const close = async () => {
    const closing = browser.close();
    if (await within(closing.then(() => true), kCloseLimitMs, () => false)) return;
    // A browser that does not close in time is ended (the process this
    // benchmark started, by its id), and its profile then removed. WebKit's
    // close() ends its own processes when they do not end in time.
    browser.browser?.process()?.kill('SIGKILL');
    await within(closing, kCloseLimitMs, () => {});
  };
  try {
    const page = await browser.newPage();
    await page.goto(server.url('index.html'));
    const evaluate = (fn, ...args) => page.evaluate(async (fn, ...args) => {
      const runner = await import(new URL('/runner.mjs', location.href).href);
      return runner[fn](...args);
    }, fn, ...args);
    const call = (fn, ...args) => within(evaluate(fn, ...args), callLimitMs, async () => {
      const doing = await within(evaluate('status'), kStatusLimitMs, () => 'the page does not answer')
        .catch((error) => `the page's status failed: ${error.message}`);
      throw new CallTimeout(`no answer within ${callLimitMs / 1000} s (${doing})`);
    });
    const collect = () => within(collectGarbage(name, page), kStatusLimitMs, () => {
      throw new CallTimeout(`no garbage collected within ${kStatusLimitMs / 1000} s`);
    });
    return { version: browser.version, call, collectGarbage: collect, close };
  } catch (error) {
    await close();
    throw error;
  }
}

// Lets go of the memory of what the page and its Workers no longer hold (a
// run's output Blob above all: the browser keeps a Blob's bytes until its
// last reference is collected, and Chromium pages Blobs out to its profile
// on disk beyond its limit for Blobs in memory, about 2 GiB here). Chromium collects over the DevTools protocol;
// WebDriver (BiDi or classic) has no such command, so Firefox and WebKit collect when they choose.
async function collectGarbage(name, page) {
  if (name !== 'chromium') return;
  const session = await page.createCDPSession();
  try {
    await session.send('HeapProfiler.collectGarbage');
  } finally {
    await session.detach();
  }
  // A Worker that ended meanwhile has nothing left to collect.
  for (const worker of page.workers()) await worker.client.send('HeapProfiler.collectGarbage').catch(() => {});
}
