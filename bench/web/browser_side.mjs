// A browser the benchmark keeps open for the whole run: one page of the
// local server, with page/runner.mjs driven through page.evaluate.
import { launchBrowser, missingBrowser } from '../../tests/browser/browsers.mjs';

// Opens |name| ('chromium' or 'firefox') on |server|'s index.html. Resolves
// to { version, call(fn, ...args), close() }, or { missing } when the
// browser is not installed.
export async function openBrowser(name, server) {
  const missing = missingBrowser(name);
  if (missing) return { missing };
  const browser = await launchBrowser(name);
  try {
    const page = await browser.newPage();
    await page.goto(server.url('index.html'));
    const call = (fn, ...args) => page.evaluate(async (fn, ...args) => {
      const runner = await import(new URL('/runner.mjs', location.href).href);
      return runner[fn](...args);
    }, fn, ...args);
    return { version: browser.version, call, close: () => browser.close() };
  } catch (error) {
    await browser.close();
    throw error;
  }
}
