// WebKit, the engine of Safari, as WebKitGTK's MiniBrowser driven by
// WebKitWebDriver (Debian's webkit2gtk-driver) over W3C WebDriver's classic
// HTTP protocol, under xvfb-run, which gives MiniBrowser an X display of its
// own. The client is ours and small: it gives the part of puppeteer's Page
// that the tests and the benchmark use on WebKit (goto, evaluate, close).
//
//   const browser = await launchWebKit({ protocolTimeout: 600000 });
//   const page = await browser.newPage();
//   await page.goto(url);
//   const answer = await page.evaluate(async (a, b) => a + b, 20, 22);
//   await browser.close();
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { request } from 'node:http';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const webkitPaths = {
  driver: '/usr/bin/WebKitWebDriver',
  miniBrowser: '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
  xvfbRun: '/usr/bin/xvfb-run',
  xauth: '/usr/bin/xauth',
};

// Why WebKit cannot be launched here, or null when it can.
export function missingWebKit() {
  for (const path of Object.values(webkitPaths)) {
    if (!existsSync(path)) return `${path} is not installed (scripts/setup.sh --browser installs it)`;
  }
  return null;
}

// The bounds of the driver's start and of the calls that are not scripts.
const kStartLimitMs = 60000;
const kCommandLimitMs = 60000;

// A port of the loopback address that nothing listens on now.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// One WebDriver command: resolves to its value, rejects with the driver's
// error. Node's http rather than fetch: fetch ends a response that takes
// more than 300 s to start, and a script may run for longer.
function command(port, method, path, body, limitMs) {
  return new Promise((resolve, reject) => {
    const payload = body === undefined ? undefined : JSON.stringify(body);
    const call = request({
      host: '127.0.0.1', port, method, path,
      headers: payload === undefined ? {} : { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(payload) },
    }, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => {
        clearTimeout(timer);
        let value;
        try {
          ({ value } = JSON.parse(text));
        } catch {
          reject(new Error(`WebDriver ${method} ${path}: HTTP ${response.statusCode}: ${text.slice(0, 200)}`));
          return;
        }
        if (response.statusCode === 200) resolve(value);
        else reject(new Error(`WebDriver ${method} ${path}: ${value?.error}: ${value?.message}`));
      });
      response.on('error', reject);
    });
    const timer = setTimeout(() => call.destroy(new Error(`WebDriver ${method} ${path}: no answer within ${limitMs / 1000} s`)), limitMs);
    call.on('error', (error) => { clearTimeout(timer); reject(error); });
    call.end(payload);
  });
}

// Waits until the driver on |port| answers /status, or |exited| settles.
async function driverReady(port, exited, log) {
  const deadline = Date.now() + kStartLimitMs;
  let ended = false;
  exited.then(() => { ended = true; });
  while (Date.now() < deadline) {
    if (ended) throw new Error(`WebKitWebDriver exited before it answered: ${log().trim()}`);
    const ready = await command(port, 'GET', '/status', undefined, 5000).then((value) => value.ready, () => false);
    if (ready) return;
    // The driver listens within moments of its start; until then, retry soon.
    await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 50))]);
  }
  throw new Error(`WebKitWebDriver did not answer within ${kStartLimitMs / 1000} s: ${log().trim()}`);
}

// The processes of process group |group| that still run (a zombie has
// ended: only its parent's wait is missing), as "PID NAME".
export function processesOfGroup(group) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    let stat;
    try {
      stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    } catch {
      continue;  // ended meanwhile
    }
    // "PID (NAME) STATE PPID PGRP ...": NAME may hold spaces and parentheses.
    const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
    const [state, , pgrp] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(pgrp) === group && state !== 'Z') found.push(`${pid} ${name}`);
  }
  return found;
}

// Resolves to whether group |group| has no running process within |limitMs|.
async function groupEnded(group, limitMs) {
  for (const deadline = Date.now() + limitMs; Date.now() < deadline;) {
    if (processesOfGroup(group).length === 0) return true;
    // Nothing signals a grandchild's end to this process: look again soon.
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return processesOfGroup(group).length === 0;
}

// The script Execute Async Script runs: |fn|'s source applied to the
// arguments, its result or the page's error handed to WebDriver's callback.
const asyncScript = (source) => `const done = arguments[arguments.length - 1];
Promise.resolve().then(() => (${source}).apply(null, Array.prototype.slice.call(arguments, 0, -1))).then(
  (value) => done({ value: value === undefined ? null : value }),
  (error) => done({ error: { name: error && error.name, message: error && error.message !== undefined ? String(error.message) : String(error) } }));`;

// Launches MiniBrowser under WebKitWebDriver with a new empty folder for its
// data (HOME and the XDG folders point there, and xvfb-run's authority file
// goes there too). |extraArgs| go to MiniBrowser (WebKitSettings, as
// --enable-mock-capture-devices=true); |protocolTimeout| bounds each script,
// in milliseconds. Resolves to { name, version, processGroup (the id of the
// group of every process it started), folder, newPage(), close() }; close()
// ends the driver, MiniBrowser and Xvfb and removes the folder, and so does
// this process's exit if it comes first.
export async function launchWebKit({ extraArgs = [], protocolTimeout = 600000 } = {}) {
  const missing = missingWebKit();
  if (missing) throw new Error(missing);
  const folder = mkdtempSync(join(tmpdir(), 'trackjoin-webkit-'));
  const environment = { ...process.env, HOME: folder, TMPDIR: folder, XDG_RUNTIME_DIR: folder };
  for (const [variable, name] of [['XDG_CACHE_HOME', 'cache'], ['XDG_CONFIG_HOME', 'config'], ['XDG_DATA_HOME', 'data']]) {
    environment[variable] = join(folder, name);
    mkdirSync(environment[variable]);
  }
  const port = await freePort();
  // A group of its own, so that the driver, MiniBrowser, WebKit's processes
  // and Xvfb end together.
  const group = spawn(webkitPaths.xvfbRun, ['-a', webkitPaths.driver, `--port=${port}`],
    { env: environment, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  let log = '';
  for (const stream of [group.stdout, group.stderr]) stream.on('data', (chunk) => { log = (log + chunk).slice(-4000); });
  const exited = new Promise((resolve) => group.once('exit', resolve));
  const endGroup = (signal) => { try { process.kill(-group.pid, signal); } catch { /* already gone */ } };
  const atExit = () => {
    endGroup('SIGKILL');
    rmSync(folder, { recursive: true, force: true });
  };
  process.once('exit', atExit);

  let session = null;
  let closed = null;
  const close = () => {
    closed ??= (async () => {
      if (session) await command(port, 'DELETE', `/session/${session}`, undefined, kCommandLimitMs).catch(() => {});
      // Xvfb or a WebKit process may outlive xvfb-run: the whole group goes.
      endGroup('SIGTERM');
      if (!await groupEnded(group.pid, 10000)) {
        endGroup('SIGKILL');
        await groupEnded(group.pid, 10000);
      }
      await exited;
      process.removeListener('exit', atExit);
      rmSync(folder, { recursive: true, force: true });
    })();
    return closed;
  };

  let version;
  let currentWindow;
  try {
    await driverReady(port, exited, () => log);
    const created = await command(port, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: webkitPaths.miniBrowser, args: ['--automation', ...extraArgs] } } },
    }, kStartLimitMs);
    session = created.sessionId;
    version = `MiniBrowser/${created.capabilities.browserVersion} (WebKitGTK)`;
    await command(port, 'POST', `/session/${session}/timeouts`, { script: protocolTimeout }, kCommandLimitMs);
    currentWindow = await command(port, 'GET', `/session/${session}/window`, undefined, kCommandLimitMs);
  } catch (error) {
    await close();
    throw error;
  }

  // WebDriver runs one command of a session at a time, in its current
  // window: each page's commands go in turn, each in the page's window.
  let queue = Promise.resolve();
  let firstPageTaken = false;
  const inTurn = (work) => {
    const next = queue.then(work);
    queue = next.catch(() => {});
    return next;
  };
  const path = (rest) => `/session/${session}${rest}`;

  async function newPage() {
    const handle = await inTurn(async () => {
      if (!firstPageTaken) {
        firstPageTaken = true;
        return currentWindow;
      }
      // A window of its own, not a tab: a tab behind another is hidden, and
      // a hidden page waits for its turn to use the camera, for one.
      const { handle: opened } = await command(port, 'POST', path('/window/new'), { type: 'window' }, kCommandLimitMs);
      return opened;
    });
    const inPage = (work) => inTurn(async () => {
      if (currentWindow !== handle) {
        await command(port, 'POST', path('/window'), { handle }, kCommandLimitMs);
        currentWindow = handle;
      }
      return work();
    });
    // Runs the async function |fn| in the page with |args| (JSON values);
    // resolves to its result as JSON, or rejects with the page's error.
    const evaluate = async (fn, ...args) => {
      const answer = await command(port, 'POST', path('/execute/async'), { script: asyncScript(fn.toString()), args },
        protocolTimeout + kCommandLimitMs);
      if (answer.error) {
        const error = new Error(answer.error.message);
        if (answer.error.name) error.name = answer.error.name;
        throw error;
      }
      return answer.value;
    };
    return {
      // Resolves once the page has loaded. WebKitWebDriver answers the
      // navigation when the document is interactive, before its deferred and
      // module scripts have run: the load event is waited for in the page.
      goto: (url) => inPage(async () => {
        await command(port, 'POST', path('/url'), { url }, protocolTimeout);
        await evaluate(async () => {
          if (document.readyState !== 'complete') await new Promise((resolve) => window.addEventListener('load', resolve, { once: true }));
        });
      }),
      evaluate: (fn, ...args) => inPage(() => evaluate(fn, ...args)),
      // The window's outer size, in CSS pixels.
      setWindowSize: (width, height) => inPage(() => command(port, 'POST', path('/window/rect'), { width, height },
        kCommandLimitMs)),
      // What the window shows, as PNG bytes.
      screenshot: () => inPage(async () => Buffer.from(await command(port, 'GET', path('/screenshot'), undefined,
        kCommandLimitMs), 'base64')),
      close: () => inPage(() => command(port, 'DELETE', path('/window'), undefined, kCommandLimitMs)),
    };
  }

  return { name: 'webkit', version, processGroup: group.pid, folder, newPage, close };
}
