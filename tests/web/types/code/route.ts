// A Next.js route handler (app/join/route.ts): server code in a project whose
// pages share its tsconfig (the DOM lib, Node's types, bundler resolution).
import { joinFiles, TrackjoinError } from 'trackjoin';
import { tmpdir } from 'node:os';
import { join as joinPath } from 'node:path';

export async function POST(request: Request): Promise<Response> {
  const form = await request.formData();
  const output = joinPath(tmpdir(), 'joined.webm');
  try {
    const { wasmMemoryBytes } = await joinFiles(String(form.get('video')), String(form.get('audio')), output,
      { signal: request.signal });
    return Response.json({ output, wasmMemoryBytes });
  } catch (error) {
    if (error instanceof TrackjoinError) return Response.json({ code: error.code }, { status: 422 });
    throw error;
  }
}
