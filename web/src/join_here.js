// A join in the thread that calls it: in the package's Worker, in a Worker of
// the user's own, or in Node.
import { coreCanWait, runCore } from './core.js';
import { BlobOutput, BytesOutput, expectedOutputSize } from './outputs.js';
import { ProgressMeter } from './progress.js';
import { sourceFor } from './sources.js';

// |module| is the compiled core; |asBytes| asks for a Uint8Array rather than
// a Blob; |onProgress| hears the share of the sources read.
export async function joinHere(module, video, audio, { asBytes, onProgress }) {
  const videoSource = await sourceFor(video, 'video', coreCanWait);
  const audioSource = await sourceFor(audio, 'audio', coreCanWait);
  const totalSize = videoSource.size + audioSource.size;
  const output = asBytes ? new BytesOutput(expectedOutputSize(totalSize)) : new BlobOutput();
  const meter = onProgress ? new ProgressMeter(totalSize, onProgress) : null;
  const wasmMemoryBytes = await runCore(module, videoSource, audioSource, output, meter);
  return { output: output.result(), wasmMemoryBytes };
}
