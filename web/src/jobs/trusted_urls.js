// Script URLs for the Worker on pages that enforce Trusted Types: the package
// makes one policy of its own, named 'trackjoin' (the page's CSP must allow
// it: `trusted-types trackjoin`), which passes only URLs of the page's own
// origin: the package's Worker, or the blob: module that loads it from
// another origin.
let policy;

export function trustedScriptURL(url) {
  const factory = globalThis.trustedTypes;
  if (!factory) return url;
  if (policy === undefined) {
    try {
      policy = factory.createPolicy('trackjoin', {
        createScriptURL(candidate) {
          if (new URL(candidate, location.href).origin !== location.origin) {
            throw new TypeError(`trackjoin: ${candidate} is not of this page's origin`);
          }
          return candidate;
        },
      });
    } catch {
      // The page's CSP does not allow the policy: a page that enforces
      // Trusted Types then refuses the Worker, and says so.
      policy = null;
    }
  }
  return policy ? policy.createScriptURL(url) : url;
}
