// Page script for measuring audio/video sync (sync_check.mjs reads what is
// recorded from it): a black 320x240 canvas at 30 fps that turns fully white
// for about 3 frames every 2 s, and a 1 kHz tone of 200 ms that starts at the
// same instant, silence otherwise.
//
//   const source = await startFlashAndBeep();  // { video, sound, both } MediaStreams, stop()
//   startFlashAndBeep({ sampleRate: null });     // the AudioContext at the browser's own rate
//
// One clock drives both: each tone's start and end are scheduled on the
// AudioContext's clock (setValueAtTime, exact to the sample), and the canvas
// turns white once that clock has reached the tone's start. The clock is
// polled every 4 ms; the canvas is drawn when its colour changes and at least
// every 15 ms besides, since a canvas stream gives frames only for a canvas
// that was drawn: a recorder then gets a frame every 1/30 s, dark ones
// between flashes.
window.startFlashAndBeep = async ({ sampleRate = 48000 } = {}) => {
  const periodS = 2;
  const toneS = 0.2;
  const flashS = 0.1;  // 3 frames at 30 fps
  const canvas = document.createElement('canvas');
  canvas.width = 320;
  canvas.height = 240;
  document.body.appendChild(canvas);
  const context = canvas.getContext('2d');
  const audio = new AudioContext(sampleRate ? { sampleRate } : {});
  await audio.resume();
  const oscillator = audio.createOscillator();
  oscillator.frequency.value = 1000;
  const gain = audio.createGain();
  gain.gain.value = 0;
  const destination = audio.createMediaStreamDestination();
  oscillator.connect(gain).connect(destination);
  oscillator.start();
  // The first tone half a second from now, then every periodS; tones are
  // scheduled a few periods ahead as the clock goes on.
  const firstS = audio.currentTime + 0.5;
  let scheduledUntil = 0;  // tones below this index are scheduled
  const schedule = () => {
    const wanted = Math.floor((audio.currentTime - firstS) / periodS) + 3;
    for (; scheduledUntil <= wanted; scheduledUntil += 1) {
      const at = firstS + scheduledUntil * periodS;
      gain.gain.setValueAtTime(0.5, at);
      gain.gain.setValueAtTime(0, at + toneS);
    }
  };
  let drawn = { white: null, at: 0 };
  const draw = () => {
    const since = audio.currentTime - firstS;
    const white = since >= 0 && since % periodS < flashS;
    if (white === drawn.white && performance.now() - drawn.at < 15) return;
    context.fillStyle = white ? '#fff' : '#000';
    context.fillRect(0, 0, 320, 240);
    drawn = { white, at: performance.now() };
  };
  schedule();
  draw();
  const timer = setInterval(() => { schedule(); draw(); }, 4);
  const video = canvas.captureStream(30);
  const sound = destination.stream;
  return {
    video, sound, both: new MediaStream([...video.getVideoTracks(), ...sound.getAudioTracks()]),
    stop() { clearInterval(timer); oscillator.stop(); audio.close(); },
  };
};
