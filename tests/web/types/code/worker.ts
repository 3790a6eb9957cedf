// A Worker of the app's own (the WebWorker lib): the join runs where it is
// called.
import { join, joinBytes, joinToFile } from 'trackjoin';

self.onmessage = async ({ data }: MessageEvent<{ video: Blob; audio: Blob; name: string }>) => {
  const root = await navigator.storage.getDirectory();
  const handle = await root.getFileHandle(data.name, { create: true });
  await joinToFile(data.video, data.audio, handle);
  const bytes = await joinBytes(data.video, data.audio);
  const joined = await join(data.video, data.audio, { name: data.name });
  postMessage({ joined, bytes }, [bytes.buffer]);
};
