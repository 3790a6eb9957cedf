// The same join with mediabunny, as an app would write it: open both files,
// take the first video track of one and the first audio track of the other,
// and copy their packets, without decoding, into a new WebM file, in
// timestamp order so that the muxer holds only a little of either track.
// (mediabunny's Conversion takes one input, so two inputs go through packet
// sinks and packet sources.) The benchmark bundles this file with esbuild to
// measure what mediabunny ships, and the browsers run that bundle.
import {
  BlobSource, BufferSource, BufferTarget, EncodedPacketSink, EncodedAudioPacketSource,
  EncodedVideoPacketSource, Input, Output, WEBM, WebMOutputFormat,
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

// Joins two Blobs into a Blob, or two Uint8Arrays into a Uint8Array.
export async function mediabunnyJoin(video, audio) {
  const asBlob = video instanceof Blob;
  const source = (file) => (asBlob ? new BlobSource(file) : new BufferSource(file));
  const target = new BufferTarget();
  await copyTracks(source(video), source(audio), target);
  return asBlob ? new Blob([target.buffer], { type: 'video/webm' }) : new Uint8Array(target.buffer);
}
