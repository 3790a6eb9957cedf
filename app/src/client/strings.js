// Every text the app shows, in English. A translation is a copy of this file
// with the texts changed: the names stay. Texts in the page itself
// (index.html's {{name}}) are filled in from here when the app is built;
// the rest are used as the app runs. A function takes the figures its
// text shows.
export const strings = {
  language: 'en',
  appName: 'trackjoin',
  pageTitle: 'trackjoin: join a video file and an audio file',
  tagline: 'Joins the picture of one WebM file and the sound of another into one file, without re-encoding.',
  privacy: 'Everything happens on this device: your files and recordings are never uploaded. '
    + 'After your first visit the app also works offline.',
  skipToMain: 'Skip to the app',
  screensLabel: 'What to do',
  joinScreen: 'Join files',
  recordScreen: 'Record',

  // Join files
  joinHeading: 'Join files',
  joinIntro: 'Choose a video file and an audio file, or many: each video is paired with an audio file by name '
    + '(talk-video.webm with talk-audio.webm) and by what the files hold.',
  chooseFiles: 'Choose files',
  dropHere: 'or drop them here',
  pairsHeading: 'Pairs',
  noFilesYet: 'No files yet.',
  describing: (name) => `Reading ${name}…`,
  videoFile: 'Video from',
  audioFile: 'Audio from',
  noAudioChoice: 'No audio file',
  removeFile: (name) => `Remove ${name}`,
  unpairedHeading: 'Files without a partner',
  unpairedVideo: 'No audio file for this video yet: add one, or choose one above.',
  unpairedAudio: 'Has audio: add a video file to join it with, or choose it for a pair above.',
  unjoinableHeading: 'Files that cannot be joined',
  filesRead: (pairs, unjoinable) => `${pairs} ${pairs === 1 ? 'pair' : 'pairs'} ready to join`
    + `${unjoinable ? `; ${unjoinable} ${unjoinable === 1 ? 'file' : 'files'} cannot be joined` : ''}.`,
  joinAll: 'Join all',
  saveAll: 'Save all',
  savedAll: (count) => `Saved ${count} ${count === 1 ? 'file' : 'files'}.`,

  // What a file holds
  videoTrack: (codec, width, height) => `Video: ${codec}, ${width}×${height}`,
  audioTrack: (codec, rate, channels) => `Audio: ${codec}, ${rate} kHz, ${channels === 1 ? 'mono'
    : channels === 2 ? 'stereo' : `${channels} channels`}`,
  noTracks: 'No video or audio track',
  durationUnknown: 'duration unknown',
  size: (megabytes) => `${megabytes} MB`,

  // Why a file cannot be joined, and what to do
  notWebm: 'This is not a WebM or Matroska file. Choose the .webm file your recorder saved; '
    + 'a file of another kind (MP4, MP3, WAV) needs converting first.',
  damaged: 'This file is damaged: its beginning cannot be read. If it is still being copied or downloaded, '
    + 'wait until that finishes and add it again.',
  unreadable: 'This file could not be read: it may have been moved or changed since you chose it. '
    + 'Choose it again.',
  neitherTrack: 'This file holds neither video nor audio, so there is nothing to join from it.',
  failedToRead: (message) => `This file could not be read: ${message}`,

  // A pair's join
  audioShift: 'Shift the audio (ms)',
  audioShiftHelp: 'Positive plays the sound later, negative earlier. Join again to hear the change.',
  durationsDiffer: (seconds, longer) => `The ${longer} is ${seconds} s longer than the ${longer === 'video'
    ? 'audio' : 'video'}: check that these two files belong together.`,
  join: 'Join',
  joinAgain: 'Join again',
  cancel: 'Cancel',
  progressLabel: (video) => `Joining ${video}`,
  joining: (percent) => `Joining… ${percent}%`,
  joined: (name, megabytes) => `Joined: ${name}, ${megabytes} MB.`,
  cancelled: 'Cancelled: nothing was kept.',
  joinFailed: (message) => `The join failed: ${message}`,

  // A result
  resultHeading: 'Result',
  playerLabel: (name) => `The joined file ${name}`,
  play: 'Play',
  save: 'Save',
  discard: 'Discard',
  saved: (name) => `Saved ${name}.`,
  saveFailed: (message) => `Could not save: ${message}`,

  // Record
  recordHeading: 'Record',
  recordIntro: 'Record your camera or your screen, with your microphone, into one WebM file. '
    + 'The file is ready the moment you stop.',
  recordWhat: 'Picture',
  camera: 'Camera',
  screen: 'Screen',
  startRecording: 'Start recording',
  stopRecording: 'Stop',
  recordingFor: (time) => `Recording: ${time}`,
  keptSoFar: (time) => ` (${time} kept on this device)`,
  recordingReady: (time) => `Recorded ${time}: ready.`,
  cannotRecord: (message) => `Cannot record: ${message}`,
  recordingFailed: (message) => `The recording failed: ${message}`,
  leftHeading: 'Recordings left unfinished',
  leftIntro: 'A tab closed while it recorded left these. Finish one to get what was recorded until then.',
  leftItem: (date, megabytes) => `${date}, ${megabytes} MB`,
  leftFailure: (message) => ` (its join failed: ${message})`,
  finish: 'Finish',
  finished: 'Finished: the recording is ready.',
  cannotFinish: (message) => `Could not finish it: ${message}`,

  // Updates
  updateReady: 'A new version of the app is ready.',
  updateNow: 'Update',
  updateAfterJoins: 'Update once the joins under way end',
};
