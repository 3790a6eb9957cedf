// The app: its two screens (Join files, Record), the page's player, and its
// updates. Each feature sets up its own part of the page.
import { setUpJoinScreen } from '../features/files/join_screen.js';
import { setUpRecordScreen } from '../features/record/record_screen.js';
import { setUpUpdates } from '../sw/updates.js';

// The screen buttons: one screen shows at a time.
function setUpScreens() {
  const buttons = [...document.querySelectorAll('.screen-button')];
  for (const button of buttons) {
    button.addEventListener('click', () => {
      for (const other of buttons) {
        const shown = other === button;
        document.getElementById(other.dataset.screen).hidden = !shown;
        if (shown) other.setAttribute('aria-current', 'page');
        else other.removeAttribute('aria-current');
      }
    });
  }
}

setUpScreens();
setUpJoinScreen();
setUpRecordScreen();
// Every button works from here on (bench/app/load.mjs measures to it).
performance.mark('trackjoin-app-ready');
setUpUpdates();
