// A Blob whose reads fail, as a browser's do for a file changed on disk: for
// the package test and for joins.mjs in every runtime.
export function unreadableBlob(bytes) {
  const blob = new Blob([bytes]);
  const refused = () => new DOMException('The file changed on disk.', 'NotReadableError');
  blob.slice = () => blob;
  blob.arrayBuffer = async () => { throw refused(); };
  blob.stream = () => new ReadableStream({ type: 'bytes', pull: (controller) => controller.error(refused()) });
  return blob;
}
