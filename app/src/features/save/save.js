// Saving results: the browser's save dialog where it has one, else a
// download; a batch into a folder the user picks where the browser can
// write one, else one download each.

const kWebm = [{ description: 'WebM', accept: { 'video/webm': ['.webm'] } }];

// A download keeps reading its Blob after the click: a result that lives
// in the private file system stays there until then.
const kDownloadReadMs = 60000;

function download(file, name) {
  const url = URL.createObjectURL(file);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  return new Promise((resolve) => setTimeout(() => {
    URL.revokeObjectURL(url);
    resolve();
  }, kDownloadReadMs));
}

async function writeInto(handle, file) {
  const writable = await handle.createWritable();
  await file.stream().pipeTo(writable);
}

// Saves |file| as |name|. Resolves to { saved, done }: |saved| false where
// the user closed the dialog; |done| settles once the file's bytes are no
// longer read (a download's, later).
export async function saveFile(file, name) {
  if (typeof window.showSaveFilePicker !== 'function') return { saved: true, done: download(file, name) };
  let handle;
  try {
    handle = await window.showSaveFilePicker({ suggestedName: name, types: kWebm });
  } catch (error) {
    if (error?.name === 'AbortError') return { saved: false, done: Promise.resolve() };
    throw error;
  }
  await writeInto(handle, file);
  return { saved: true, done: Promise.resolve() };
}

// Saves each of |results| ({ file, name }) into one folder, or downloads
// each. Resolves as saveFile does.
export async function saveAll(results) {
  if (typeof window.showDirectoryPicker !== 'function') {
    return { saved: true, done: Promise.all(results.map(({ file, name }) => download(file, name))) };
  }
  let folder;
  try {
    folder = await window.showDirectoryPicker({ mode: 'readwrite' });
  } catch (error) {
    if (error?.name === 'AbortError') return { saved: false, done: Promise.resolve() };
    throw error;
  }
  for (const { file, name } of results) await writeInto(await folder.getFileHandle(name, { create: true }), file);
  return { saved: true, done: Promise.resolve() };
}
