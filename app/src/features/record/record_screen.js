// The Record screen: the camera or the screen, and the microphone, recorded
// by two MediaRecorders and joined while they record, so the file is ready
// the moment recording stops; and the recordings a closed tab left.
import { joinLive, unfinishedJoins } from 'trackjoin';
import { busyWith } from '../../client/busy.js';
import { announce, byId, h } from '../../client/dom.js';
import { clock, megabytes } from '../../client/format.js';
import { packageOptions } from '../../client/package_options.js';
import { strings } from '../../client/strings.js';
import { resultControls } from '../result/result_controls.js';

// The first type each recorder can make, WebM first.
const kVideoTypes = ['video/webm;codecs=vp9', 'video/webm;codecs=vp8', 'video/webm', 'video/x-matroska;codecs=avc1'];
const kAudioTypes = ['audio/webm;codecs=opus', 'audio/webm'];
const typeFrom = (types) => types.find((type) => MediaRecorder.isTypeSupported(type)) ?? null;

function picture(kind) {
  if (kind === 'screen') return navigator.mediaDevices.getDisplayMedia({ video: true, audio: false });
  return navigator.mediaDevices.getUserMedia({ video: true, audio: false });
}

// 'recording-2026-12-18-14-05-09.webm'
function recordingName(date) {
  const two = (value) => String(value).padStart(2, '0');
  return `recording-${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}-`
    + `${two(date.getHours())}-${two(date.getMinutes())}-${two(date.getSeconds())}.webm`;
}

export function setUpRecordScreen() {
  const startButton = byId('start-recording');
  const stopButton = byId('stop-recording');
  const status = byId('recording-status');
  let stop = null;

  const say = (text, urgent = false) => {
    status.textContent = text;
    status.classList.toggle('error', urgent);
    announce(text, { urgent });
  };

  function offer(file, name, texts) {
    const itemStatus = h('p', { className: 'status' }, texts);
    const item = h('li', { className: 'card' }, h('h3', {}, name), itemStatus);
    item.append(resultControls({ file, name }, {
      status: itemStatus,
      // A saved recording stays listed, saying so.
      onGone: (how) => { if (how === 'discarded') item.remove(); },
    }));
    byId('recordings').prepend(item);
    // The keyboard's next step: play or save it.
    item.querySelector('button')?.focus();
  }

  async function record() {
    startButton.disabled = true;
    const kind = document.querySelector('input[name="picture"]:checked').value;
    const streams = [];
    const stopTracks = () => { for (const stream of streams) for (const track of stream.getTracks()) track.stop(); };
    let videoRecorder;
    let audioRecorder;
    try {
      if (typeof MediaRecorder !== 'function') throw new Error('this browser has no MediaRecorder');
      const videoType = typeFrom(kVideoTypes);
      const audioType = typeFrom(kAudioTypes);
      if (!videoType || !audioType) throw new Error('this browser cannot record WebM');
      streams.push(await picture(kind));
      streams.push(await navigator.mediaDevices.getUserMedia({ audio: true, video: false }));
      videoRecorder = new MediaRecorder(new MediaStream(streams[0].getVideoTracks()), { mimeType: videoType });
      audioRecorder = new MediaRecorder(new MediaStream(streams[1].getAudioTracks()), { mimeType: audioType });
    } catch (error) {
      stopTracks();
      startButton.disabled = false;
      say(strings.cannotRecord(error.message), true);
      return;
    }
    const startedAt = new Date();
    const name = recordingName(startedAt);
    // How much is joined, and so kept through a closed tab: a live join
    // where the browser cannot wait (Safari) joins only at the end.
    let kept = null;
    const joined = joinLive(videoRecorder, audioRecorder, { ...packageOptions, name, onProgress: (seconds) => { kept = seconds; } });
    const began = performance.now();
    const tick = () => {
      status.textContent = strings.recordingFor(clock((performance.now() - began) / 1000))
        + (kept === null ? '' : strings.keptSoFar(clock(kept)));
    };
    const ticker = setInterval(tick, 500);
    stop = () => {
      stop = null;
      stopButton.disabled = true;
      if (videoRecorder.state !== 'inactive') videoRecorder.stop();
      if (audioRecorder.state !== 'inactive') audioRecorder.stop();
      stopTracks();
    };
    // A picture shared from a screen ends when the user stops sharing.
    streams[0].getVideoTracks()[0]?.addEventListener('ended', () => stop?.());
    videoRecorder.start(1000);
    audioRecorder.start(1000);
    stopButton.disabled = false;
    tick();
    announce(strings.recordingFor(clock(0)));
    stopButton.focus();
    try {
      const file = await busyWith(joined);
      const recorded = clock((performance.now() - began) / 1000);
      say(strings.recordingReady(recorded));
      offer(file, name, [`${recorded} · ${strings.size(megabytes(file.size))}`]);
    } catch (error) {
      say(strings.recordingFailed(error.message), true);
      listLeft();
    } finally {
      clearInterval(ticker);
      stop?.();
      startButton.disabled = false;
    }
  }

  // What tabs closed mid-recording, or joins that failed, left: each to
  // finish or discard.
  async function listLeft() {
    const left = await unfinishedJoins();
    byId('left').hidden = left.length === 0;
    byId('left-list').replaceChildren(...left.map((recording) => {
      const itemStatus = h('p', { className: 'status' });
      const finish = async () => {
        try {
          const name = recordingName(recording.startedAt);
          const file = await busyWith(recording.finish({ ...packageOptions, name }));
          say(strings.finished);
          offer(file, name, [strings.size(megabytes(file.size))]);
        } catch (error) {
          itemStatus.textContent = strings.cannotFinish(error.message);
          itemStatus.classList.add('error');
          announce(itemStatus.textContent, { urgent: true });
          return;
        }
        listLeft();
      };
      const discard = async () => {
        await recording.discard();
        listLeft();
      };
      const label = strings.leftItem(recording.startedAt.toLocaleString(), megabytes(recording.size))
        + (recording.failure ? strings.leftFailure(recording.failure.message) : '');
      return h('li', { className: 'card' },
        h('p', {}, label),
        h('p', { className: 'row' },
          h('button', { type: 'button', className: 'primary', onclick: finish, 'aria-label': `${strings.finish}: ${label}` },
            strings.finish),
          h('button', { type: 'button', onclick: discard, 'aria-label': `${strings.discard}: ${label}` }, strings.discard)),
        itemStatus);
    }));
  }

  startButton.addEventListener('click', record);
  stopButton.addEventListener('click', () => stop?.());
  listLeft();
}
