// The package under the policies real pages are served with, in Chromium and
// Firefox ESR, from the packed tarball as a user installs it: a
// Content-Security-Policy header, Trusted Types enforced, and the package's
// files on a second origin (a CDN) named by the options workerURL and
// wasmURL; each join must be the command line's, byte for byte, with no
// error or warning logged and no failed request. A wasmURL that is not found
// must reject with LOAD_FAILED, naming the URL and the 404.
//
//   node tests/web/page_policies_test.mjs TRACKJOIN
//
// Exit status: 0 passed, 1 failed, 77 skipped (no browser; on CI, where
// CI=true, a missing browser is a failure instead).
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, missingBrowser, startStaticServer } from '../browser/browsers.mjs';
import { inEachBrowser, makePackageSite } from './support/package_site.mjs';

const [tool] = process.argv.slice(2);
if (!tool) {
  console.error('usage: node page_policies_test.mjs TRACKJOIN');
  process.exit(1);
}
const work = mkdtempSync(join(tmpdir(), 'trackjoin-policies-'));
const page = (path) => readFileSync(new URL(path, import.meta.url), 'utf8');
const { site, expected } = makePackageSite(work, tool, {
  files: { 'policy.html': page('policy_page/policy.html'), 'policy.js': page('policy_page/policy.js'),
    'media.js': page('support/page_media.js') },
});

// The package's own origin: a CDN lets any page load its scripts and files.
const secondOrigin = await startStaticServer(site, { headers: { 'Access-Control-Allow-Origin': '*' } });
const packageRoot = secondOrigin.url('node_modules/trackjoin/');
const missingWasm = secondOrigin.url('missing/trackjoin.wasm');

// headers: on every response of the page's origin; query: for policy.js;
// missing: the URL the join must fail to load, if any; needs: the page API
// without which the row tries nothing.
const rows = [
  { name: 'Content-Security-Policy header',
    headers: { 'Content-Security-Policy': "script-src 'self' 'wasm-unsafe-eval'; worker-src 'self'" } },
  { name: 'Trusted Types enforced',
    headers: { 'Content-Security-Policy': "require-trusted-types-for 'script'; trusted-types trackjoin" },
    needs: 'trustedTypes' },
  { name: 'the package on a second origin (workerURL, wasmURL)',
    query: `?package=${encodeURIComponent(packageRoot)}&assets` },
  { name: 'a wasmURL that is not found',
    query: `?package=${encodeURIComponent(packageRoot)}&assets&wasm=${encodeURIComponent(missingWasm)}`,
    missing: missingWasm },
];

// Opens |url|; resolves to the page's result and every error, warning and
// failed request of the page and its Workers, less those of |missing|.
async function openPage(browser, url, missing) {
  const tab = await browser.newPage();
  const problems = [];
  const expectedFailure = (text) => missing && text.includes(missing);
  tab.on('console', (message) => {
    if (!['error', 'warn', 'warning'].includes(message.type())) return;
    const text = `${message.text()} (${message.location()?.url ?? ''})`;
    if (!expectedFailure(text)) problems.push(`console ${message.type()}: ${text}`);
  });
  tab.on('pageerror', (error) => problems.push(`uncaught: ${error.message}`));
  tab.on('requestfailed', (request) => {
    if (!expectedFailure(request.url())) problems.push(`request failed: ${request.url()} (${request.failure()?.errorText})`);
  });
  tab.on('response', (response) => {
    if (response.status() >= 400 && !expectedFailure(response.url())) {
      problems.push(`HTTP ${response.status()}: ${response.url()}`);
    }
  });
  try {
    await tab.goto(url);
    // The module script has run by the load event.
    const result = await tab.evaluate(() => window.trackjoinResult ?? { error: { message: 'the page\'s script did not run' } });
    const supported = await tab.evaluate(() => ({ trustedTypes: 'trustedTypes' in window }));
    return { result, problems, supported };
  } finally {
    await tab.close();
  }
}

function faultsOf(row, result) {
  const { error } = result;
  if (row.missing) {
    if (!error) return ['the join succeeded'];
    return error.isTrackjoinError && error.code === 'LOAD_FAILED' && error.message.includes(row.missing) &&
      error.message.includes('404') ? [] : [`the join failed with ${JSON.stringify(error)}`];
  }
  if (error) return [`the join failed: ${error.name}: ${error.message}${error.code ? ` (code ${error.code})` : ''}`];
  const faults = [];
  if (result.blob !== expected.short) faults.push('join(Blob, Blob) differs from the command line\'s join');
  if (result.bytes !== expected.short) faults.push('joinBytes(ArrayBuffer, ArrayBuffer) differs from the command line\'s join');
  return faults;
}

const status = await inEachBrowser('page policies', async (browser, name, check) => {
  for (const row of rows) {
    const server = await startStaticServer(site, { headers: row.headers ?? {} });
    let outcome;
    try {
      outcome = await openPage(browser, server.url(`policy.html${row.query ?? ''}`), row.missing);
    } finally {
      await server.close();
    }
    const { result, problems, supported } = outcome;
    if (row.needs && !supported[row.needs]) {
      console.log(`SKIP: ${name}: ${row.name}: ${browser.version} has no ${row.needs}`);
      continue;
    }
    const faults = [...faultsOf(row, result), ...problems];
    check(faults.length === 0, `${row.name}: ${faults.join(' | ')}`);
    console.log(`${faults.length ? 'FAIL' : 'PASS'}: ${name}: ${row.name}`);
  }
}, { launchBrowser, missingBrowser });
await secondOrigin.close();
rmSync(work, { recursive: true, force: true });
process.exit(status);
