// Page script for the tests' pages in a browser, served beside them: the
// media to record, a canvas that changes every frame and a tone, and helpers
// for handing recordings and joins back to the test.
//
//   const source = await startMedia();  // { video, sound, both } MediaStreams, audioState(), stop()
//   await base64(blob); await digest(blob);  // the bytes in base64; their SHA-256 in hex
window.startMedia = async () => {
  const canvas = document.createElement('canvas');
  canvas.width = 320;
  canvas.height = 240;
  document.body.appendChild(canvas);
  const context = canvas.getContext('2d');
  let frame = 0;
  const timer = setInterval(() => {
    frame += 1;
    context.fillStyle = `hsl(${(frame * 7) % 360}, 80%, 50%)`;
    context.fillRect(0, 0, 320, 240);
    context.fillStyle = '#fff';
    context.fillRect((frame * 5) % 320, 80, 40, 40);
  }, 1000 / 30);
  const audio = new AudioContext({ sampleRate: 48000 });
  await audio.resume();
  const oscillator = audio.createOscillator();
  const destination = audio.createMediaStreamDestination();
  oscillator.connect(destination);
  oscillator.start();
  const video = canvas.captureStream(30);
  const sound = destination.stream;
  return {
    video, sound, both: new MediaStream([...video.getVideoTracks(), ...sound.getAudioTracks()]),
    audioState: () => audio.state,
    stop() { clearInterval(timer); oscillator.stop(); audio.close(); },
  };
};
window.base64 = async (blob) => {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
};
window.digest = async (blob) =>
  [...new Uint8Array(await crypto.subtle.digest('SHA-256', await blob.arrayBuffer()))].map((b) => b.toString(16).padStart(2, '0')).join('');
