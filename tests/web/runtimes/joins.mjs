// Run by each runtime of the runtimes test (Node, Bun, Deno), from a project
// where the packed package is installed: every pair of the job file joined
// from bytes, Blobs, Files and paths, each written for the test to compare
// with the command line's; failures that must name their source. Prints one
// JSON object: what the runtime offers and what each join gave.
//   RUNTIME joins.mjs JOB.json [--no-byte-source]
// --no-byte-source: Blob streams lose their byte source first (as Bun's
// have none), so that the package must read Blobs another way.
import { readFileSync, writeFileSync } from 'node:fs';
import process from 'node:process';
import * as trackjoin from 'trackjoin';
import { unreadableBlob } from './unreadable_blob.mjs';

const [jobFile, mode] = process.argv.slice(2);
const job = JSON.parse(readFileSync(jobFile, 'utf8'));

// Whether a Blob's stream has a byte source: a BYOB reader of it can be had.
function blobsHaveByteStreams() {
  try {
    new Blob([new Uint8Array(1)]).stream().getReader({ mode: 'byob' }).releaseLock();
    return true;
  } catch {
    return false;
  }
}

let streamsAsked = 0;
if (mode === '--no-byte-source') {
  const byteStream = Blob.prototype.stream;
  Blob.prototype.stream = function plainStream() {
    streamsAsked += 1;
    const reader = byteStream.call(this).getReader();
    return new ReadableStream({
      async pull(controller) {
        const { value, done } = await reader.read();
        if (done) controller.close();
        else controller.enqueue(value);
      },
    });
  };
}

const hasFile = typeof File === 'function';
const report = {
  runtime: process.versions.bun ? `Bun ${process.versions.bun}`
    : process.versions.deno ? `Deno ${process.versions.deno}` : `Node ${process.version}`,
  promiseIntegration: typeof WebAssembly.Suspending === 'function',
  byteStreams: blobsHaveByteStreams(),
  joins: [],
  failures: [],
};

const bytesOf = async (joined) => new Uint8Array(joined instanceof Blob ? await joined.arrayBuffer() : joined);
for (const { name, video, audio, out } of job.pairs) {
  const videoBytes = readFileSync(video);
  const audioBytes = readFileSync(audio);
  const forms = [
    ['bytes', () => trackjoin.joinBytes(new Uint8Array(videoBytes), audioBytes.buffer.slice(
      audioBytes.byteOffset, audioBytes.byteOffset + audioBytes.byteLength))],
    ['Blobs', () => trackjoin.join(new Blob([videoBytes]), new Blob([audioBytes]))],
    ['Blobs, abortable', () => trackjoin.join(new Blob([videoBytes]), new Blob([audioBytes]),
      { signal: new AbortController().signal })],
    ['paths', async () => {
      await trackjoin.joinFiles(video, audio, `${out}.paths.webm`);
      return readFileSync(`${out}.paths.webm`);
    }],
  ];
  if (hasFile) {
    forms.push(['Files, named', () => trackjoin.join(new File([videoBytes], 'video.webm'), new File([audioBytes], 'audio.webm'),
      { name: 'joined.webm' })]);
  }
  for (const [form, call] of forms) {
    const file = `${out}.${form.replace(/\W+/g, '-')}.webm`;
    try {
      const joined = await call();
      if (form === 'Files, named' && !(joined instanceof File && joined.name === 'joined.webm')) {
        throw new Error(`not the named File: ${joined}`);
      }
      writeFileSync(file, await bytesOf(joined));
      report.joins.push({ pair: name, form, file });
    } catch (error) {
      report.joins.push({ pair: name, form, error: `${error?.code ?? ''} ${error}` });
    }
  }
}

const [first] = job.pairs;
const textSource = new TextEncoder().encode('plain text, not EBML');
for (const [failure, call] of [
  ['video that is not WebM', () => trackjoin.join(new Blob([textSource]), new Blob([readFileSync(first.audio)]))],
  ['video that cannot be read', () => trackjoin.join(unreadableBlob(readFileSync(first.video)), new Blob([readFileSync(first.audio)]))],
  ['audio that cannot be read', () => trackjoin.joinBytes(readFileSync(first.video), unreadableBlob(readFileSync(first.audio)))],
]) {
  try {
    await call();
    report.failures.push({ failure, code: 'none: it joined' });
  } catch (error) {
    report.failures.push({ failure, code: error?.code ?? String(error), message: error?.message });
  }
}
report.streamsAsked = streamsAsked;
console.log(JSON.stringify(report));
