// Installs the service worker, and offers a new version of the app once it
// is ready: the page takes it when the user chooses Update, and only once
// no join or recording is under way.
import { isBusy, onBusyChange } from '../client/busy.js';
import { byId } from '../client/dom.js';
import { strings } from '../client/strings.js';

export async function setUpUpdates() {
  if (!('serviceWorker' in navigator)) return;
  let registration;
  try {
    registration = await navigator.serviceWorker.register('sw.js', { type: 'classic' });
  } catch {
    // A page served without a secure context, or a browser that refuses:
    // the app still works, online.
    return;
  }
  const banner = byId('update');
  const button = byId('update-now');
  const showButton = (busy) => {
    button.disabled = busy;
    button.textContent = busy ? strings.updateAfterJoins : strings.updateNow;
  };
  const offer = () => {
    // A version waits only where another runs this page.
    if (!registration.waiting || !navigator.serviceWorker.controller) return;
    banner.hidden = false;
    showButton(isBusy());
  };
  onBusyChange(showButton);
  button.addEventListener('click', () => {
    if (isBusy()) return;
    navigator.serviceWorker.addEventListener('controllerchange', () => window.location.reload(), { once: true });
    registration.waiting?.postMessage({ type: 'take-over' });
  });
  registration.addEventListener('updatefound', () => {
    registration.installing?.addEventListener('statechange', offer);
  });
  offer();
}
