// The app's service worker: keeps every file of this version of the app,
// so that after the first visit it loads and joins with the network off.
// A new version waits until the page asks it to take over (the user chose
// Update), so a join is never cut short by a reload.
//
// The build fills in the version and the files.
const version = self.__APP_VERSION__;
const files = self.__APP_FILES__;
const cacheName = `trackjoin-app-${version}`;

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(cacheName).then((cache) => cache.addAll(files)));
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith('trackjoin-app-') && name !== cacheName) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

self.addEventListener('message', (event) => {
  if (event.data?.type === 'take-over') self.skipWaiting();
});

// The app's own files from the cache, the page itself for any address in
// the app; anything else (nothing the app asks for) from the network.
self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(cacheName);
    const kept = await cache.match(request, { ignoreSearch: true });
    if (kept) return kept;
    if (request.mode === 'navigate') {
      const page = await cache.match('./');
      if (page) return page;
    }
    return fetch(request);
  })());
});
