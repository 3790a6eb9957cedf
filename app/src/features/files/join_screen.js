// The Join files screen: files chosen or dropped, each read for what it
// holds (describe), paired, and shown as pair cards; the files without a
// partner, and those that cannot be joined with the reason; Join all and
// Save all.
import { describe, release } from 'trackjoin';
import { announce, byId, h, newId } from '../../client/dom.js';
import { packageOptions } from '../../client/package_options.js';
import { facts } from '../../client/format.js';
import { strings } from '../../client/strings.js';
import { PairCard } from '../join/pair_card.js';
import { chooseAudio, pairFiles, roleOf, spareAudio, withEveryVideo } from '../pairing/pairing.js';
import { saveAll } from '../save/save.js';

// Why a file cannot be joined, in plain words, with what to do.
export function reasonFor(error) {
  switch (error?.code) {
    case 'NOT_WEBM': return strings.notWebm;
    case 'DAMAGED': return strings.damaged;
    case 'UNREADABLE': return strings.unreadable;
    default: return strings.failedToRead(error?.message ?? String(error));
  }
}

const asPairing = (entry) => ({
  id: entry.id, name: entry.name, hasVideo: Boolean(entry.description?.video), hasAudio: Boolean(entry.description?.audio),
});

export function setUpJoinScreen() {
  const entries = [];  // { id, file, name, description, reason }, in the order chosen
  let pairs = [];      // [{ video, audio }] of entry ids
  const cards = new Map();  // video entry id -> PairCard
  const byEntryId = (id) => entries.find((entry) => entry.id === id) ?? null;
  const described = () => entries.filter((entry) => entry.description && roleOf(asPairing(entry)));

  function render() {
    byId('no-files').hidden = entries.length > 0;
    const candidates = (videoId) => described().filter((entry) => entry.description.audio && entry.id !== videoId);
    const list = byId('pairs');
    for (const [videoId, card] of cards) {
      if (!pairs.some((pair) => pair.video === videoId)) {
        card.remove();
        cards.delete(videoId);
      }
    }
    for (const [index, pair] of pairs.entries()) {
      let card = cards.get(pair.video);
      if (!card) {
        card = new PairCard(byEntryId(pair.video), {
          onChooseAudio: (audioId) => {
            pairs = withEveryVideo(described().map(asPairing), chooseAudio(pairs, pair.video, audioId));
            render();
          },
          onRemove: () => remove(pair.video),
          onResult: renderBatch,
        });
        cards.set(pair.video, card);
      }
      // Into pair order; a card already in place is not moved, which would
      // take the focus from its select.
      if (list.children[index] !== card.element) list.insertBefore(card.element, list.children[index] ?? null);
      card.update(byEntryId(pair.audio), candidates(pair.video));
    }

    const spare = spareAudio(described().map(asPairing), pairs).map(byEntryId)
      .filter((entry) => roleOf(asPairing(entry)) === 'audio');
    const reading = entries.filter((entry) => !entry.description && !entry.reason);
    byId('spare').hidden = spare.length === 0 && reading.length === 0;
    byId('spare-list').replaceChildren(
      ...reading.map((entry) => h('li', { className: 'card' }, strings.describing(entry.name))),
      ...spare.map((entry) => fileItem(entry, [...facts(entry.description), strings.unpairedAudio])));
    const unjoinable = entries.filter((entry) => entry.reason);
    byId('unjoinable').hidden = unjoinable.length === 0;
    byId('unjoinable-list').replaceChildren(...unjoinable.map((entry) => fileItem(entry, [entry.reason], true)));
    renderBatch();
  }

  function say(text, urgent = false) {
    const status = byId('files-status');
    status.textContent = text;
    status.classList.toggle('error', urgent);
    announce(text, { urgent });
  }

  function renderBatch() {
    const joinable = [...cards.values()].filter((card) => card.audio);
    byId('batch').hidden = joinable.length < 2;
    byId('save-all').disabled = ![...cards.values()].some((card) => card.result);
  }

  function fileItem(entry, texts, isError = false) {
    const reasonId = newId('reason');
    return h('li', { className: 'card' },
      h('h4', {}, entry.name),
      h('p', { className: isError ? 'error' : 'facts', id: reasonId },
        texts.flatMap((text, index) => (index ? [h('br'), text] : [text]))),
      h('button', { type: 'button', 'aria-describedby': reasonId, onclick: () => remove(entry.id) },
        strings.removeFile(entry.name)));
  }

  function remove(id) {
    const index = entries.findIndex((entry) => entry.id === id);
    if (index < 0) return;
    entries.splice(index, 1);
    pairs = withEveryVideo(described().map(asPairing),
      pairs.filter((pair) => pair.video !== id).map((pair) => (pair.audio === id ? { ...pair, audio: null } : pair)));
    render();
    byId('files').focus();
  }

  async function add(files) {
    const added = [...files].map((file) => ({ id: newId('file'), file, name: file.name, description: null, reason: null }));
    if (added.length === 0) return;
    entries.push(...added);
    render();
    await Promise.all(added.map(async (entry) => {
      try {
        entry.description = await describe(entry.file, packageOptions);
        if (!entry.description.video && !entry.description.audio) entry.reason = strings.neitherTrack;
      } catch (error) {
        entry.reason = reasonFor(error);
      }
    }));
    // The new files are paired among themselves and with the files left
    // without a partner; pairs the user has are kept.
    const paired = new Set(pairs.filter((pair) => pair.audio).flatMap((pair) => [pair.video, pair.audio]));
    const open = described().filter((entry) => !paired.has(entry.id)).map(asPairing);
    pairs = withEveryVideo(described().map(asPairing), [...pairs.filter((pair) => pair.audio), ...pairFiles(open)]);
    render();
    say(strings.filesRead(pairs.filter((pair) => pair.audio).length, added.filter((entry) => entry.reason).length));
  }

  const input = byId('files');
  input.addEventListener('change', () => {
    add(input.files);
    input.value = '';
  });
  const drop = byId('drop');
  drop.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    add(event.dataTransfer.files);
  });
  // A file dropped anywhere else would open in the tab, and the app with
  // its joins would be gone.
  window.addEventListener('dragover', (event) => event.preventDefault());
  window.addEventListener('drop', (event) => event.preventDefault());

  byId('join-all').addEventListener('click', () => Promise.all([...cards.values()].map((card) => card.start())));
  byId('save-all').addEventListener('click', async () => {
    const saving = [...cards.values()].filter((card) => card.result);
    const results = saving.map((card) => card.result);
    try {
      const { saved, done } = await saveAll(results);
      if (!saved) return;
      for (const card of saving) card.savedElsewhere();
      renderBatch();
      say(strings.savedAll(results.length));
      await done;
      await Promise.all(results.map((result) => release(result.file)));
    } catch (error) {
      say(strings.saveFailed(error.message), true);
    }
  });
  render();
}
