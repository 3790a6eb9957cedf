// The same join with mediabunny, as an app would write it: open both files,
// take the first video track of one and the first audio track of the other,
// and copy their packets, without decoding, into a new WebM file, in
// timestamp order so that the muxer holds only a little of either track.
// (mediabunny's Conversion takes one input, so two inputs go through packet
// sinks and packet sources.) The benchmark bundles this file with esbuild to
// measure what mediabunny ships, and the browsers run that bundle.
import {
  BlobSource, BufferSource, BufferTarget, EncodedPacketSink, EncodedAudioPacketSource,
  EncodedVideoPacketSource, Input, Output, StreamTarget, WEBM, WebMOutputFormat,
} from 'mediabunny';

// Copies the packets of the first video track of |videoSource| and the first
// audio track of |audioSource| (mediabunny Sources) to |target|.
export async function copyTracks(videoSource, audioSource, target) {
  const videoInput = new Input({ source: videoSource, formats: [WEBM] });
  const audioInput = new Input({ source: audioSource, formats: [WEBM] });
  try {
    const videoTrack = await videoInput.getPrimaryVideoTrack();
    const audioTrack = await audioInput.getPrimaryAudioTrack();
    if (!videoTrack) throw new Error('the video file has no video track');
    if (!audioTrack) throw new Error('the audio file has no audio track');
    const output = new Output({ format: new WebMOutputFormat(), target });
    const videoOut = new EncodedVideoPacketSource(videoTrack.codec);
    const audioOut = new EncodedAudioPacketSource(audioTrack.codec);
    output.addVideoTrack(videoOut);
    output.addAudioTrack(audioOut);
    await output.start();

    const tracks = [
      { out: videoOut, packets: new EncodedPacketSink(videoTrack).packets(), meta: { decoderConfig: await videoTrack.getDecoderConfig() } },
      { out: audioOut, packets: new EncodedPacketSink(audioTrack).packets(), meta: { decoderConfig: await audioTrack.getDecoderConfig() } },
    ];
    for (const track of tracks) track.next = await track.packets.next();
    for (;;) {
      const pending = tracks.filter((track) => !track.next.done);
      if (pending.length === 0) break;
      const track = pending.reduce((a, b) => (b.next.value.timestamp < a.next.value.timestamp ? b : a));
      await track.out.add(track.next.value, track.meta);
      track.meta = undefined;  // the decoder configuration goes with the first packet only
      track.next = await track.packets.next();
    }
    videoOut.close();
    audioOut.close();
    await output.finalize();
  } finally {
    videoInput.dispose();
    audioInput.dispose();
  }
}

// A StreamTarget whose writes become the parts of a Blob, as the trackjoin
// package collects its output: writes at the end are appended, and the few
// that land on bytes already written (the muxer's final fixes to the header)
// are copied over them. Growing one ArrayBuffer (BufferTarget) instead costs
// mediabunny about a second more on the 10-minute pair.
function blobTarget() {
  const parts = [];
  let end = 0;
  const writable = new WritableStream({
    write({ data, position }) {
      if (position > end) {
        parts.push(new Uint8Array(position - end));
        end = position;
      }
      let partStart = 0;
      for (const part of parts) {
        const from = Math.max(position, partStart);
        const to = Math.min(position + data.length, partStart + part.length);
        if (from < to) part.set(data.subarray(from - position, to - position), from - partStart);
        partStart += part.length;
        if (partStart >= position + data.length) break;
      }
      if (position + data.length > end) {
        parts.push(data.subarray(Math.max(0, end - position)));
        end = position + data.length;
      }
    },
  });
  return { target: new StreamTarget(writable, { chunked: true }), blob: () => new Blob(parts, { type: 'video/webm' }) };
}

// Joins two Blobs into a Blob (BlobSource, StreamTarget), or two Uint8Arrays
// into a Uint8Array (BufferSource, BufferTarget).
export async function mediabunnyJoin(video, audio) {
  if (video instanceof Blob) {
    const output = blobTarget();
    await copyTracks(new BlobSource(video), new BlobSource(audio), output.target);
    return output.blob();
  }
  const target = new BufferTarget();
  await copyTracks(new BufferSource(video), new BufferSource(audio), target);
  return new Uint8Array(target.buffer);
}
