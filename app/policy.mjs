// The Content-Security-Policy the app keeps to: only its own files, and
// WebAssembly compiled from them; results play from blob: addresses. The
// page carries it as a <meta>; a host should also send it as a header, which
// covers the package's Worker too (app/build.mjs, and the app's tests).
export const contentSecurityPolicy = [
  "default-src 'self'", "script-src 'self' 'wasm-unsafe-eval'", "style-src 'self'", "img-src 'self' blob:",
  "media-src 'self' blob:", "worker-src 'self'", "connect-src 'self'", "object-src 'none'", "base-uri 'none'",
  "form-action 'none'",
].join('; ');
