// Headless browsers and a static file server for the browser tests and the
// web benchmark. The browsers are Debian's (/usr/bin/chromium and
// /usr/bin/firefox-esr) driven by puppeteer-core, Chromium over the DevTools
// protocol and Firefox over WebDriver BiDi, so that a test or the benchmark
// drives either through the same Page API; and WebKit, WebKitGTK's
// MiniBrowser under WebKitWebDriver (webkit.mjs), whose pages have the part
// of that API that the WebKit tests and the benchmark use: goto, evaluate and
// close. Nothing here downloads a browser, and the browsers only reach the
// loopback address: their background networking (updates, telemetry, safe
// browsing, connectivity checks) is off, since on a closed network those
// connections would fail or hang.
//
//   const server = await startStaticServer(folder);     // http://127.0.0.1:PORT/
//   const browser = await launchBrowser('firefox');     // or 'chromium', 'webkit'
//   const page = await browser.newPage();
//   await page.goto(server.url('index.html'));
//   ...
//   await browser.close(); await server.close();
//
// A page that records adds recorded_media.js before it loads (addRecordedMedia)
// and records until the recorder's data hold enough media (recordUntil).
import { spawn } from 'node:child_process';
import { createReadStream, existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, resolve, sep } from 'node:path';
import puppeteer from 'puppeteer-core';
import { launchWebKit, missingWebKit, webkitPaths } from './webkit.mjs';

export const executablePaths = {
  chromium: '/usr/bin/chromium',
  firefox: '/usr/bin/firefox-esr',
  webkit: webkitPaths.miniBrowser,
};

// Running as root needs --no-sandbox; the rest keeps Chromium from calling out.
const chromiumArgs = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
];

// Firefox's calls to the outside that puppeteer's own profile leaves on.
const firefoxPrefs = {
  'app.update.enabled': false,
  'app.update.auto': false,
  'app.normandy.enabled': false,
  'browser.safebrowsing.update.enabled': false,
  'browser.safebrowsing.provider.google.updateURL': '',
  'browser.safebrowsing.provider.google4.updateURL': '',
  'browser.safebrowsing.provider.mozilla.updateURL': '',
  'browser.region.update.enabled': false,
  'browser.region.network.url': '',
  'browser.topsites.contile.enabled': false,
  'browser.newtabpage.activity-stream.feeds.telemetry': false,
  'browser.newtabpage.activity-stream.telemetry': false,
  'browser.ping-centre.telemetry': false,
  'captivedetect.canonicalURL': '',
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'network.dns.disablePrefetch': true,
  'network.predictor.enabled': false,
  'network.prefetch-next': false,
  'network.trr.mode': 5,
  'extensions.blocklist.enabled': false,
  'extensions.systemAddon.update.enabled': false,
  'media.gmp-gmpopenh264.enabled': false,
  'messaging-system.rsexperimentloader.enabled': false,
  'toolkit.telemetry.enabled': false,
  'toolkit.telemetry.unified': false,
  'toolkit.telemetry.archive.enabled': false,
  'toolkit.telemetry.server': '',
  'toolkit.coverage.endpoint.base': '',
  'datareporting.policy.dataSubmissionEnabled': false,
  // Pages start audio and video without a user's gesture.
  'media.autoplay.default': 0,
  'media.autoplay.block-webaudio': false,
};

// Why |name| cannot be launched here, or null when it can.
export function missingBrowser(name) {
  const path = executablePaths[name];
  if (!path) return `no browser named '${name}' (known: ${Object.keys(executablePaths).join(', ')})`;
  if (name === 'webkit') return missingWebKit();
  if (!existsSync(path)) return `${path} is not installed (scripts/setup.sh --browser installs it)`;
  if (name === 'firefox' && !existsSync('/usr/bin/pulseaudio')) {
    return '/usr/bin/pulseaudio is not installed (scripts/setup.sh --browser installs it)';
  }
  return null;
}

// Starts a PulseAudio daemon of our own, reachable only through a socket in
// |folder|, with a null sink as its only output: headless Firefox opens no
// AudioContext without a sound server. Resolves to the daemon's process once
// it accepts clients.
async function startNullSink(folder) {
  const socket = join(folder, 'native');
  const environment = { ...process.env, HOME: folder, XDG_RUNTIME_DIR: folder, PULSE_RUNTIME_PATH: folder };
  const daemon = spawn('/usr/bin/pulseaudio', [
    '--daemonize=no', '--exit-idle-time=-1', '-n', '--disable-shm=yes', '--log-target=stderr',
    `--load=module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
    '--load=module-null-sink sink_name=null',
  ], { env: environment, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  daemon.stderr.on('data', (chunk) => { log += chunk; });
  const exited = new Promise((resolve) => daemon.once('exit', (code) => resolve(code)));
  for (let waited = 0; waited < 10000; waited += 50) {
    if (existsSync(socket)) return { daemon, socket, exited };
    const code = await Promise.race([exited, new Promise((resolve) => setTimeout(() => resolve(undefined), 50))]);
    if (code !== undefined) throw new Error(`pulseaudio exited with status ${code}: ${log.trim()}`);
  }
  daemon.kill();
  throw new Error(`pulseaudio opened no socket within 10 s: ${log.trim()}`);
}

// Launches headless |name| ('chromium', 'firefox' or 'webkit') with a new
// empty profile. |protocolTimeout| bounds each call to the browser, in
// milliseconds (by default 10 minutes: a join of the one-hour pair in a slow
// library takes minutes in one call). Resolves to { name, version, browser
// (puppeteer's Browser; not for WebKit), newPage(), close() }; close() also
// removes the profile and stops the sound server (for WebKit: the driver,
// MiniBrowser and Xvfb). |firefoxPrefs| are set in Firefox's profile beside
// ours (as { 'browser.privatebrowsing.autostart': true } for private
// windows only).
export async function launchBrowser(name, { extraArgs = [], protocolTimeout = 600000, firefoxPrefs: morePrefs = {} } = {}) {
  const missing = missingBrowser(name);
  if (missing) throw new Error(missing);
  if (name === 'webkit') return launchWebKit({ extraArgs, protocolTimeout });
  const folder = mkdtempSync(join(tmpdir(), `trackjoin-${name}-`));
  const profile = join(folder, 'profile');
  let sound = null;
  let browser;
  try {
    if (name === 'chromium') {
      browser = await puppeteer.launch({
        browser: 'chrome',
        executablePath: executablePaths.chromium,
        headless: true,
        userDataDir: profile,
        protocolTimeout,
        args: [...chromiumArgs, ...extraArgs],
      });
    } else {
      sound = await startNullSink(folder);
      browser = await puppeteer.launch({
        browser: 'firefox',
        protocol: 'webDriverBiDi',
        executablePath: executablePaths.firefox,
        headless: true,
        userDataDir: profile,
        protocolTimeout,
        extraPrefsFirefox: { ...firefoxPrefs, ...morePrefs },
        args: extraArgs,
        env: { ...process.env, PULSE_SERVER: `unix:${sound.socket}` },
      });
    }
  } catch (error) {
    if (sound) sound.daemon.kill();
    rmSync(folder, { recursive: true, force: true });
    throw error;
  }
  const version = await browser.version();
  return {
    name,
    version,
    browser,
    newPage: () => browser.newPage(),
    async close() {
      await browser.close().catch(() => {});
      if (sound) {
        sound.daemon.kill();
        await sound.exited;
      }
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

const recordedMediaScript = readFileSync(new URL('./recorded_media.js', import.meta.url), 'utf8');

// Adds recordUntil() and recordings (recorded_media.js) to each document that
// |page| opens from now on, before the document's own scripts run.
export async function addRecordedMedia(page) {
  await page.evaluateOnNewDocument(recordedMediaScript);
}

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.json': 'application/json',
  '.wasm': 'application/wasm',
  '.webm': 'video/webm',
  '.txt': 'text/plain; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.webmanifest': 'application/manifest+json',
};

// Serves the files under each of |mounts|' folders on 127.0.0.1 only, with
// byte ranges (a <video> element asks for them). |mounts| is a folder, served
// at '/', or an object of URL prefix to folder, as { '/': pages,
// '/data/': bench/data }. |headers| go on every response, a 404 too (a page
// policy such as Content-Security-Policy, or Access-Control-Allow-Origin for
// a second origin). Resolves to { origin, url(path), close() }.
export async function startStaticServer(mounts, { headers: extraHeaders = {} } = {}) {
  const table = Object.entries(typeof mounts === 'string' ? { '/': mounts } : mounts)
    .map(([prefix, folder]) => [prefix.endsWith('/') ? prefix : `${prefix}/`, resolve(folder)])
    .sort((a, b) => b[0].length - a[0].length);

  function fileFor(pathname) {
    for (const [prefix, folder] of table) {
      if (!pathname.startsWith(prefix)) continue;
      const path = resolve(folder, `.${sep}${pathname.slice(prefix.length)}`);
      if (path !== folder && !path.startsWith(folder + sep)) return null;
      return path;
    }
    return null;
  }

  const server = createServer((request, response) => {
    let pathname;
    try {
      pathname = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    } catch {
      response.writeHead(400, extraHeaders).end();
      return;
    }
    if (pathname.endsWith('/')) pathname += 'index.html';
    const path = fileFor(pathname);
    let size;
    try {
      const stat = path && statSync(path);
      if (!stat || !stat.isFile()) throw new Error('not a file');
      size = stat.size;
    } catch {
      response.writeHead(404, { ...extraHeaders, 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    const headers = {
      ...extraHeaders,
      'Content-Type': contentTypes[extname(path)] || 'application/octet-stream',
      'Accept-Ranges': 'bytes',
      'Cache-Control': 'no-store',
    };
    const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range || '');
    let start = 0;
    let end = size - 1;
    let status = 200;
    if (range && (range[1] !== '' || range[2] !== '')) {
      if (range[1] === '') {  // the last N bytes
        start = Math.max(0, size - Number(range[2]));
      } else {
        start = Number(range[1]);
        if (range[2] !== '') end = Math.min(end, Number(range[2]));
      }
      if (start > end || start >= size) {
        response.writeHead(416, { ...extraHeaders, 'Content-Range': `bytes */${size}` }).end();
        return;
      }
      status = 206;
      headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
    }
    headers['Content-Length'] = size === 0 ? 0 : end - start + 1;
    response.writeHead(status, headers);
    if (request.method === 'HEAD' || size === 0) {
      response.end();
      return;
    }
    const stream = createReadStream(path, { start, end });
    stream.on('error', () => response.destroy());
    stream.pipe(response);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    url: (path) => new URL(path.replace(/^\//, ''), `${origin}/`).href,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    }),
  };
}
