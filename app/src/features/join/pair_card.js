// One pair's card: its video file, the audio file chosen for it (which the
// user may change), the audio's shift, and its join, with a progress bar, a
// cancel button and the result.
import { join, release } from 'trackjoin';
import { busyWith } from '../../client/busy.js';
import { announce, h, newId } from '../../client/dom.js';
import { facts, megabytes } from '../../client/format.js';
import { packageOptions } from '../../client/package_options.js';
import { strings } from '../../client/strings.js';
import { joinedName, mismatch } from '../pairing/pairing.js';
import { takeFromPlayer } from '../result/player.js';
import { resultControls } from '../result/result_controls.js';

const lines = (texts) => texts.flatMap((text, index) => (index ? [h('br'), text] : [text]));

// |video| is the file entry ({ id, file, name, description }); |onChooseAudio|
// (audio id or null) and |onRemove| go to the screen, which re-pairs.
export class PairCard {
  constructor(video, { onChooseAudio, onRemove, onResult }) {
    this.video = video;
    this.audio = null;
    this.job = null;     // { controller, promise } of the join under way
    this.result = null;  // { file, name, controls }
    this.onResult = onResult;
    const selectId = newId('audio');
    const offsetId = newId('offset');
    const helpId = newId('offset-help');
    this.select = h('select', { id: selectId, onchange: () => onChooseAudio(this.select.value || null) });
    this.audioFacts = h('p', { className: 'facts' });
    this.hint = h('p', { className: 'hint warning', hidden: true });
    this.offset = h('input', {
      id: offsetId, type: 'number', step: 'any', value: '0', inputMode: 'decimal', 'aria-describedby': helpId,
    });
    this.joinButton = h('button', { type: 'button', className: 'primary', onclick: () => this.start() }, strings.join);
    this.cancelButton = h('button', { type: 'button', hidden: true, onclick: () => this.cancel() }, strings.cancel);
    this.progress = h('progress', { max: 1, value: 0, hidden: true, 'aria-label': strings.progressLabel(video.name) });
    this.status = h('p', { className: 'status' });
    this.resultSlot = h('div');
    this.element = h('li', { className: 'card' },
      h('div', { className: 'pair-files' },
        h('div', { className: 'file' },
          h('h4', {}, `${strings.videoFile}: ${video.name}`),
          h('p', { className: 'facts' }, lines(facts(video.description))),
          h('button', { type: 'button', onclick: onRemove }, strings.removeFile(video.name))),
        h('div', { className: 'field' },
          h('label', { htmlFor: selectId }, strings.audioFile),
          this.select,
          this.audioFacts)),
      this.hint,
      h('div', { className: 'field' },
        h('label', { htmlFor: offsetId }, strings.audioShift),
        this.offset,
        h('p', { className: 'hint', id: helpId }, strings.audioShiftHelp)),
      h('p', { className: 'row' }, this.joinButton, this.cancelButton),
      this.progress,
      this.status,
      this.resultSlot);
  }

  // Shows |audio| (an entry, or null) as the pair's audio, chosen among
  // |candidates| (entries that have audio).
  update(audio, candidates) {
    if (audio !== this.audio) this.cancel();
    this.audio = audio;
    this.select.replaceChildren(
      h('option', { value: '' }, strings.noAudioChoice),
      ...candidates.map((candidate) => h('option', { value: candidate.id, selected: candidate === audio }, candidate.name)));
    this.select.value = audio?.id ?? '';
    this.audioFacts.replaceChildren(...(audio ? lines(facts(audio.description)) : [strings.unpairedVideo]));
    const differ = mismatch(this.video.description, audio?.description);
    this.hint.hidden = !differ;
    this.hint.textContent = differ ? strings.durationsDiffer(differ.seconds, differ.longer) : '';
    this.joinButton.disabled = !audio || Boolean(this.job);
  }

  say(text, urgent = false) {
    this.status.textContent = text;
    this.status.classList.toggle('error', urgent);
    announce(text, { urgent });
  }

  // Joins the pair. Resolves once the join is done, failed or cancelled.
  start() {
    if (this.job || !this.audio) return Promise.resolve();
    const offset = Number(this.offset.value || 0);
    const controller = new AbortController();
    const name = joinedName(this.video.name);
    let announced = 0;
    // The focus goes where the keyboard's next step is: from Join to Cancel,
    // then to the result (or back to Join).
    const fromKeyboard = document.activeElement === this.joinButton;
    this.joinButton.disabled = true;
    this.cancelButton.hidden = false;
    if (fromKeyboard) this.cancelButton.focus();
    this.progress.hidden = false;
    this.progress.value = 0;
    this.say(strings.joining(0));
    const joined = join(this.video.file, this.audio.file, {
      ...packageOptions,
      name,
      audioOffset: Number.isFinite(offset) ? offset : 0,
      signal: controller.signal,
      onProgress: (fraction) => {
        this.progress.value = fraction;
        const percent = Math.floor(fraction * 100);
        this.status.textContent = strings.joining(percent);
        // Screen readers hear every quarter, not every step.
        if (percent >= announced + 25) {
          announced = percent - (percent % 25);
          announce(strings.joining(announced));
        }
      },
    });
    const promise = busyWith(joined).then((file) => {
      this.showResult({ file, name });
      this.say(strings.joined(name, megabytes(file.size)));
    }, (error) => {
      if (error?.name === 'AbortError') this.say(strings.cancelled);
      else this.say(strings.joinFailed(error.message), true);
    }).finally(() => {
      const focusWasHere = document.activeElement === this.cancelButton;
      this.job = null;
      this.cancelButton.hidden = true;
      this.progress.hidden = true;
      this.joinButton.disabled = !this.audio;
      this.joinButton.textContent = strings.joinAgain;
      if (focusWasHere) (this.result?.controls.querySelector('button') ?? this.joinButton).focus();
    });
    this.job = { controller, promise };
    return promise;
  }

  cancel() {
    this.job?.controller.abort();
  }

  showResult(result) {
    this.dropResult();
    const controls = resultControls(result, {
      status: this.status,
      onGone: () => {
        if (this.result?.file === result.file) this.result = null;
        this.onResult();
      },
    });
    this.result = { ...result, controls };
    this.resultSlot.replaceChildren(controls);
    this.onResult();
  }

  // Lets go of the result on show, unsaved: a new join takes its place, or
  // the pair is gone.
  dropResult() {
    if (!this.result) return;
    const { file, controls } = this.result;
    this.result = null;
    controls.remove();
    takeFromPlayer(file);
    release(file);
  }

  // The result was saved with others (Save all).
  savedElsewhere() {
    const { file, controls } = this.result;
    this.result = null;
    controls.remove();
    takeFromPlayer(file);
  }

  remove() {
    this.cancel();
    this.dropResult();
    this.element.remove();
  }
}
