// A site for the package's browser tests: the packed tarball unpacked under
// /node_modules/trackjoin/ as a user installs it, media under /media/, and an
// index page that counts the Workers it starts; plus the command line's join
// of each media pair, to compare with.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

export function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', ...options });
  if (result.status !== 0) throw new Error(`${command} ${args.join(' ')}: ${result.stderr || result.stdout}`);
  return result;
}

// Makes the site in |work|/site with the pairs 'short' (the samples) and, if
// |long|, 'long' (the samples looped, about 150 MB), and |files| (name ->
// text) beside the index. Returns { site, expected: pair -> SHA-256 of the
// command line's join }.
export function makePackageSite(work, tool, { long = false, files = {} } = {}) {
  const site = join(work, 'site');
  mkdirSync(join(site, 'media'), { recursive: true });
  mkdirSync(join(site, 'node_modules', 'trackjoin'), { recursive: true });
  const { version } = JSON.parse(readFileSync(join(root, 'web', 'package.json'), 'utf8'));
  run('npm', ['pack', '--silent', '--pack-destination', work], { cwd: join(root, 'web') });
  run('tar', ['-xzf', join(work, `trackjoin-${version}.tgz`), '-C', join(site, 'node_modules', 'trackjoin'),
    '--strip-components=1']);
  writeFileSync(join(site, 'index.html'), `<!doctype html><title>trackjoin</title>
<script>
  window.workersStarted = 0;
  const PageWorker = Worker;
  window.Worker = class extends PageWorker {
    constructor(...args) { super(...args); window.workersStarted += 1; }
  };
</script>
<body></body>`);
  for (const [name, text] of Object.entries(files)) writeFileSync(join(site, name), text);
  copyFileSync(join(root, 'samples', 'video.webm'), join(site, 'media', 'short-video.webm'));
  copyFileSync(join(root, 'samples', 'audio.webm'), join(site, 'media', 'short-audio.webm'));
  const pairs = ['short'];
  if (long) {
    for (const kind of ['video', 'audio']) {
      run('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-stream_loop', '1000', '-i', join(root, 'samples', `${kind}.webm`),
        '-c', 'copy', join(site, 'media', `long-${kind}.webm`)]);
    }
    pairs.push('long');
  }
  const expected = {};
  for (const pair of pairs) {
    const out = join(work, `${pair}.webm`);
    run(tool, [join(site, 'media', `${pair}-video.webm`), join(site, 'media', `${pair}-audio.webm`), out]);
    expected[pair] = sha256(readFileSync(out));
  }
  return { site, expected };
}

// Runs |body(browser, name)| in Chromium and in Firefox ESR; prints the
// outcome as one line and exits 0 (passed), 1 (failed) or 77 (no browser
// here; on CI, where CI=true, a failure).
export async function inEachBrowser(title, body, { launchBrowser, missingBrowser }) {
  const onCi = process.env.CI === 'true';
  const failures = [];
  let skipped = 0;
  for (const name of ['chromium', 'firefox']) {
    const missing = missingBrowser(name);
    if (missing) {
      if (onCi) failures.push(`${name}: ${missing}`);
      else skipped += 1;
      console.log(`${onCi ? 'FAIL' : 'SKIP'}: ${name}: ${missing}`);
      continue;
    }
    let browser;
    try {
      browser = await launchBrowser(name);
      const check = (condition, what) => { if (!condition) failures.push(`${name} (${browser.version}): ${what}`); };
      await body(browser, name, check);
    } catch (error) {
      failures.push(`${name}: ${error.stack ?? error}`);
    } finally {
      if (browser) await browser.close();
    }
  }
  if (failures.length) {
    for (const failure of failures) console.log(`FAIL: ${failure}`);
    console.log(`${title}: 0 passed, ${failures.length} failed`);
    return 1;
  }
  if (skipped === 2) return 77;
  console.log(`${title}: ${2 - skipped} passed, 0 failed`);
  return 0;
}
