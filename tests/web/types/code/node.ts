// Node code: files in place, bytes and Blobs, Node's own types only.
import { join, joinBytes, joinFiles, joinReport, TrackjoinError } from 'trackjoin';
import type { JoinOptions } from 'trackjoin';
import { createHash } from 'node:crypto';
import { readFile, writeFile } from 'node:fs/promises';

export async function joinRecordings(videoPath: string, audioPath: string, outputPath: string): Promise<string> {
  const options: JoinOptions = {
    signal: AbortSignal.timeout(60_000),
    onProgress: (fraction) => process.stdout.write(`${Math.round(fraction * 100)}%\n`),
    audioOffset: 250,
  };
  try {
    const { wasmMemoryBytes } = await joinFiles(videoPath, audioPath, outputPath, options);
    const bytes = await joinBytes(await readFile(videoPath), await readFile(audioPath));
    await writeFile(outputPath, bytes);
    const digest = await crypto.subtle.digest('SHA-256', bytes);
    const named: File = await join(new Blob([await readFile(videoPath)]), await readFile(audioPath), { name: 'a.webm' });
    const report = await joinReport(bytes, bytes, { transfer: true });
    return `${wasmMemoryBytes} ${createHash('sha256').update(bytes).digest('hex')} ${digest.byteLength} ${named.name} ${report.output.size}`;
  } catch (error) {
    if (error instanceof TrackjoinError && error.code === 'OUTPUT_FAILED') return error.message;
    throw error;
  }
}
