// The page's one player: it shows the newest result. Its seek bar works at
// once, since every join has Cues and a Duration.
import { byId } from '../../client/dom.js';
import { strings } from '../../client/strings.js';

let shown = null;  // { file, url }

export function showInPlayer({ file, name }) {
  const player = byId('player');
  if (shown) URL.revokeObjectURL(shown.url);
  shown = { file, url: URL.createObjectURL(file) };
  player.src = shown.url;
  player.setAttribute('aria-label', strings.playerLabel(name));
  byId('player-name').textContent = name;
  byId('player-section').hidden = false;
}

// Shows |result| and takes the keyboard to the player.
export function playInPlayer(result) {
  if (shown?.file !== result.file) showInPlayer(result);
  const player = byId('player');
  player.scrollIntoView({ block: 'nearest' });
  player.focus();
}

// Empties the player if it shows |file|.
export function takeFromPlayer(file) {
  if (shown?.file !== file) return;
  const player = byId('player');
  player.removeAttribute('src');
  player.load();
  URL.revokeObjectURL(shown.url);
  shown = null;
  byId('player-section').hidden = true;
}
