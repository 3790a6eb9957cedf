// A result (a joined file or a recording): play it in the page's player,
// save it, or discard it. Once saved or discarded it is released (a live
// join's result lives in the origin's private file system until then) and
// leaves the player.
import { release } from 'trackjoin';
import { announce, h } from '../../client/dom.js';
import { strings } from '../../client/strings.js';
import { saveFile } from '../save/save.js';
import { playInPlayer, showInPlayer, takeFromPlayer } from './player.js';

// |result| is { file, name }; |onGone(how)| hears that it was 'saved' or
// 'discarded'; |status| is the element where what happened is said.
export function resultControls(result, { onGone, status }) {
  const say = (text, urgent = false) => {
    status.textContent = text;
    status.classList.toggle('error', urgent);
    announce(text, { urgent });
  };
  const gone = async (how, done) => {
    takeFromPlayer(result.file);
    controls.remove();
    onGone?.(how);
    await done;
    await release(result.file);
  };
  const save = async () => {
    try {
      const { saved, done } = await saveFile(result.file, result.name);
      if (!saved) return;
      say(strings.saved(result.name));
      gone('saved', done);
    } catch (error) {
      say(strings.saveFailed(error.message), true);
    }
  };
  const controls = h('p', { className: 'row' },
    h('button', { type: 'button', onclick: () => playInPlayer(result) }, strings.play),
    h('button', { type: 'button', className: 'primary', onclick: save }, strings.save),
    h('button', {
      type: 'button',
      onclick: () => {
        status.textContent = '';
        gone('discarded', Promise.resolve());
      },
    }, strings.discard));
  showInPlayer(result);
  return controls;
}
