// trackjoin for browsers: joins the first video track of one WebM file and
// the first audio track of another into a new WebM file, without
// re-encoding. The join is the command line's own core, built to
// WebAssembly; nothing is fetched from elsewhere.
//
// In a page every join runs in a Worker of its own (jobs/worker_pool.js), so
// the page never freezes and joins run side by side; in a Worker of the
// user's own the join runs where it is called. The page imports none of the
// Worker's modules (join/run_join.js and what it imports) itself: a bundler
// that splits them into chunks then keeps the page's code out of the
// Worker's.
import { abortReason, errorFromRecord } from './core/caller_errors.js';
import { compiledCore } from './core/wasm_module.js';
import { describeInWorker, joinInWorker } from './jobs/worker_pool.js';
import { checkInput } from './join/inputs.js';
import { joinFunctions } from './join/join_functions.js';
import { endedSessionsRemoved, pageSession, removeEntry } from './join/opfs_sessions.js';
import { release as releaseResult } from './join/results.js';
import { liveJoinFunctions } from './live/live_join_functions.js';
import { unfinishedJoinFunctions } from './live/unfinished_joins.js';

export { TrackjoinError } from './core/caller_errors.js';

// The core travels inside the package's JavaScript, gzipped, in a chunk of
// its own that is loaded only when no other core is given.
async function compilePackagedCore() {
  const { default: base64 } = await import('./core_wasm.js');
  const gzipped = typeof Uint8Array.fromBase64 === 'function'
    ? Uint8Array.fromBase64(base64)
    : Uint8Array.from(atob(base64), (character) => character.charCodeAt(0));
  const unzipped = new Blob([gzipped]).stream().pipeThrough(new DecompressionStream('gzip'));
  return WebAssembly.compile(await new Response(unzipped).arrayBuffer());
}

const inPage = typeof document === 'object';

async function joinInThisThread(module, job, options) {
  const [{ joinHere }, { failureRecord }] =
    await Promise.all([import('./join/run_join.js'), import('./core/join_failures.js')]);
  try {
    return await joinHere(module, job.video, job.audio, job, options);
  } catch (error) {
    throw errorFromRecord(failureRecord(error));
  }
}

// The first call of the package in a page load claims its session, which
// removes what ended page loads left in the private file system.
async function run(job, options) {
  const claimed = inPage ? pageSession() : null;
  const module = await compiledCore(options, compilePackagedCore);
  if (!inPage) return joinInThisThread(module, job, options);
  const session = await claimed;
  const joined = await joinInWorker({ ...job, module, session, preferPrivate: options.storage === 'opfs' }, options);
  if (joined.entry) joined.release = () => removeEntry(session, joined.entry);
  return joined;
}

export const { join, joinReport, joinBytes, joinToFile, makeSeekable } = joinFunctions(run);
export const { joinLive, makeSeekableLive } = liveJoinFunctions({
  compiledCore: (options) => compiledCore(options, compilePackagedCore),
  pageSession,
  removeEntry,
});
export const { unfinishedJoins } = unfinishedJoinFunctions({ join, endedSessionsRemoved });

// What a join would take from |input|: { size, video, audio, duration }
// (describe/run_describe.js), read in a Worker as a join reads its sources.
export async function describe(input, options = {}) {
  checkInput(input, 'file');
  if (options.signal?.aborted) throw abortReason(options.signal);
  const module = await compiledCore(options, compilePackagedCore);
  if (inPage) return describeInWorker({ module, input }, options);
  const [{ describeHere }, { failureRecord }] =
    await Promise.all([import('./describe/run_describe.js'), import('./core/join_failures.js')]);
  try {
    return await describeHere(module, input);
  } catch (error) {
    throw errorFromRecord(failureRecord(error));
  }
}

export async function release(result) {
  if (inPage) pageSession();
  return releaseResult(result);
}

// Node's joinFiles, named here too since TypeScript's bundler resolution
// gives server code these types (types/browser.d.ts): where this entry runs
// there are no file paths to join, which the call says.
export async function joinFiles() {
  throw new TypeError('trackjoin: joinFiles joins files by path, in Node (the package\'s node entry); here, join Blobs');
}
