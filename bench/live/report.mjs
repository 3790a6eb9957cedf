// The tables of a run of bench.mjs, in markdown: finishing and memory, with
// ratios against trackjoin makeSeekableLive in the same browser, then
// playback (Duration and seeks); then the checks and what the figures mean.
const kReference = 'trackjoin makeSeekableLive';
const kRightFrameMs = 40;
const kAroundMs = 200;  // frames.mjs matches the frames this near the target
const browserNames = { chromium: 'Chromium', firefox: 'Firefox' };

const median = (values) => {
  const sorted = values.filter((value) => value != null && Number.isFinite(value)).sort((a, b) => a - b);
  if (!sorted.length) return null;
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const time = (ms) => (ms < 1000 ? `${ms.toFixed(0)} ms` : `${(ms / 1000).toFixed(1)} s`);
const mib = (bytes) => `${(bytes / 2 ** 20).toFixed(0)} MiB`;
const ratio = (value, reference) => (reference > 0 && value != null ? ` (${(value / reference).toFixed(1)}×)` : '');
const row = (cells) => `| ${cells.join(' | ')} |`;

// The medians of a cell's runs: { finishMs, pageProcess, allProcesses, jsWasm }, or { error }.
function summary(runs) {
  const good = runs.filter((run) => !run.error);
  if (!good.length) return { error: runs[0].error };
  return {
    finishMs: median(good.map((run) => run.finishMs)),
    joinedAtLastChunk: median(good.map((run) => run.joinedAtLastChunk)),
    pageProcess: median(good.map((run) => run.memory?.pageProcess)),
    allProcesses: median(good.map((run) => run.memory?.allProcesses)),
    jsWasm: median(good.map((run) => run.memory?.jsWasm)),
    wasm: median(good.map((run) => run.memory?.wasm)),
  };
}

function seekCell(seek) {
  if (seek.error) return seek.error;
  const presented = seek.presented ? '' : ' (no new frame presented)';
  if (seek.frameTime == null) return `${time(seek.seekMs)}, ✗ a frame not within ${kAroundMs} ms of the target${presented}`;
  const error = (seek.frameTime - seek.target) * 1000;
  const right = Math.abs(error) <= kRightFrameMs;
  return `${time(seek.seekMs)}, frame ${error >= 0 ? '+' : '−'}${Math.abs(error).toFixed(0)} ms ${right ? '✓' : '✗'}${presented}`;
}

export function report({ pair, lineup, browsers, results, header, checks, trueSeconds }) {
  const lines = [`# trackjoin live joins against fix-webm-duration, webm-duration-fix and ts-ebml: the ${pair} recordings`, ''];
  lines.push(...header.map((line) => `- ${line}`), '');

  lines.push('## From the last chunk to a seekable file, and memory', '');
  lines.push(`Ratios: against ${kReference} in the same browser. Memory: peaks from the replay's start to the output, above the idle page just before (see below).`, '');
  lines.push(row(['Option', 'Browser', 'Last chunk → output', 'Joined at the last chunk', 'Page process RSS',
    'All processes RSS', 'JS heap + Wasm (CDP)', 'of which Wasm']));
  lines.push(row(Array(8).fill('---')));
  for (const name of browsers) {
    const reference = summary(results.get(`${kReference}|${name}`));
    for (const option of lineup) {
      const cell = summary(results.get(`${option.name}|${name}`));
      if (cell.error) {
        lines.push(row([option.name, browserNames[name], `failed: ${cell.error}`, '–', '–', '–', '–', '–']));
        continue;
      }
      const memory = (value, reference) => (value == null ? '–' : `${mib(value)}${ratio(value, reference)}`);
      lines.push(row([
        option.name, browserNames[name],
        cell.finishMs == null ? '–' : `${time(cell.finishMs)}${ratio(cell.finishMs, reference.finishMs)}`,
        cell.joinedAtLastChunk == null ? '–' : `${cell.joinedAtLastChunk.toFixed(1)} of ${trueSeconds.toFixed(1)} s`,
        memory(cell.pageProcess, reference.pageProcess),
        memory(cell.allProcesses, reference.allProcesses),
        memory(cell.jsWasm, reference.jsWasm),
        cell.wasm == null ? '–' : mib(cell.wasm),
      ]));
    }
  }

  lines.push('', '## Playback of the output in a <video>', '');
  lines.push(`Duration: the <video>'s duration at loadedmetadata against the true length, ${trueSeconds} s. Seeks, one after the other, `
    + 'to 25, 50 and 90 % of the true length: the time from setting currentTime to \'seeked\', and the time of the frame then '
    + 'presented against the target: the page draws the frame once it is presented (requestVideoFrameCallback), and its pixels '
    + `are matched against ffmpeg's decoding of the source's frames within ${kAroundMs} ms of the target (frames.mjs); `
    + `✓ within ${kRightFrameMs} ms (a frame at 30 fps lasts 33 ms). From the first run that gave an output.`, '');
  lines.push(row(['Option', 'Browser', 'Output', 'loadedmetadata', 'Duration', 'Seek 25 %', 'Seek 50 %', 'Seek 90 %']));
  lines.push(row(Array(8).fill('---')));
  for (const name of browsers) {
    for (const option of lineup.filter(({ control }) => !control)) {
      const run = results.get(`${option.name}|${name}`).find((each) => each.playback);
      if (!run) {
        lines.push(row([option.name, browserNames[name], 'no output', '–', '–', '–', '–', '–']));
        continue;
      }
      const { playback } = run;
      const output = `${mib(run.outputBytes)}${run.unchanged ? ', **the input unchanged**' : ''}`;
      if (playback.error) {
        lines.push(row([option.name, browserNames[name], output, playback.error, '–', '–', '–', '–']));
        continue;
      }
      const off = (playback.duration - trueSeconds) * 1000;
      const duration = typeof playback.duration === 'number'
        ? `${playback.duration.toFixed(3)} s (${off >= 0 ? '+' : '−'}${Math.abs(off).toFixed(0)} ms)` : String(playback.duration);
      lines.push(row([option.name, browserNames[name], output, time(playback.metadataMs), duration,
        ...playback.seeks.map(seekCell)]));
    }
  }

  lines.push('', '## Checks', '', ...checks.map((line) => `- ${line}`));
  lines.push('', '## What the memory figures measure', '',
    '- Page process RSS: the resident set size (VmRSS of /proc/PID/status, sampled every 100 ms) of the browser\'s content '
      + 'process that grew most (Chromium\'s renderers, Firefox\'s tab processes): the page\'s, where its Workers run too, '
      + 'with their JavaScript heaps, WebAssembly memories and what the page holds in memory (in Firefox the chunk Blobs too).',
    '- All processes RSS: the sum of VmRSS over every process of the browser (the one launched and its descendants), which '
      + 'takes in Chromium\'s browser process, where Chromium keeps Blobs (the chunks), and its other processes. Shared pages '
      + 'count once per process that maps them; the baseline takes most of them out.',
    '- JS heap + Wasm (Chromium only): over the DevTools protocol every 250 ms, Runtime.getHeapUsage (used size plus '
      + 'ArrayBuffer backing stores) of the page and of each of its Workers, plus the WebAssembly memories of the Workers '
      + '(trackjoin\'s core; read through page/wasm-memory-hook.mjs, which trackjoin\'s Worker loads first). Chromium keeps '
      + 'Blob bytes (the chunks) outside the page\'s heap: they are in All processes. Firefox has no such protocol here.',
    '- Each is the peak from the replay\'s start to the output, less its value on the idle page, tools loaded, just before '
      + 'the replay (Chromium: after a garbage collection). The playback and the checksum come after and are not counted.', '');
  return lines.join('\n');
}
