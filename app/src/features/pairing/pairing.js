// Which files go together: each file with video is paired with a file with
// audio, by name first (talk-video.webm with talk-audio.webm, or the longest
// common start of two names), then, where one video file and one audio file
// are left, with each other; whether a pair's durations differ enough to
// doubt it; and what its join is called. Pure: files in, pairs out.

// A file as pairing sees it: { id, name, hasVideo, hasAudio }. A file with
// both is a video file (a recording of both, whose sound is to be replaced);
// it may still be chosen as a pair's audio.
export const roleOf = (file) => (file.hasVideo ? 'video' : file.hasAudio ? 'audio' : null);

// The words that name a file's part, at the end of its name.
const kRoleWords = /[\s._-]*(video|audio|vid|aud|picture|sound|voice|mic|microphone|cam|camera|screen|v|a)$/;

// A name without its extension and the word that names its part:
// 'Talk_Video.webm' -> 'talk'.
export function stemOf(name) {
  const base = name.toLowerCase().replace(/\.[^.]*$/, '');
  const stem = base.replace(kRoleWords, '');
  return stem || base;
}

function commonStart(a, b) {
  let length = 0;
  while (length < a.length && length < b.length && a[length] === b[length]) length += 1;
  return length;
}

// Two stems that share this many characters at the start, and most of each,
// go together.
const kShortestCommonStart = 3;

// |files| in the order they were chosen. Returns [{ video, audio }], file ids:
// one for each video file, in their order, |audio| null where none was
// found. The audio files in no pair are the spare ones (spareAudio).
export function pairFiles(files) {
  const videos = files.filter((file) => roleOf(file) === 'video');
  const audios = files.filter((file) => roleOf(file) === 'audio');
  const pairs = new Map();  // video id -> audio id
  const taken = new Set();
  const pair = (video, audio) => {
    pairs.set(video.id, audio.id);
    taken.add(video.id).add(audio.id);
  };
  const free = (list) => list.filter((file) => !taken.has(file.id));

  // Same stem.
  for (const video of videos) {
    const audio = free(audios).find((candidate) => stemOf(candidate.name) === stemOf(video.name));
    if (audio) pair(video, audio);
  }
  // The longest common start, where it is most of both stems.
  for (const video of free(videos)) {
    let best = null;
    let bestLength = 0;
    for (const audio of free(audios)) {
      const length = commonStart(stemOf(video.name), stemOf(audio.name));
      const shorter = Math.min(stemOf(video.name).length, stemOf(audio.name).length);
      if (length >= kShortestCommonStart && length * 2 > shorter && length > bestLength) {
        best = audio;
        bestLength = length;
      }
    }
    if (best) pair(video, best);
  }
  // One of each left.
  if (free(videos).length === 1 && free(audios).length === 1) pair(free(videos)[0], free(audios)[0]);

  return videos.map((video) => ({ video: video.id, audio: pairs.get(video.id) ?? null }));
}

// The ids of |files| that could be a pair's audio and are in none of |pairs|
// (neither as audio nor as video).
export function spareAudio(files, pairs) {
  const used = new Set(pairs.flatMap((pair) => [pair.video, pair.audio]));
  return files.filter((file) => file.hasAudio && !used.has(file.id)).map((file) => file.id);
}

// The pairs after the user chose |audioId| (null: none) as the audio of the
// pair of |videoId|. A pair that had that audio loses it; a file with both
// tracks chosen as audio leaves the pairs as a video, and its own audio is
// freed.
export function chooseAudio(pairs, videoId, audioId) {
  return pairs
    .filter((pair) => audioId === null || pair.video !== audioId)
    .map((pair) => {
      if (pair.video === videoId) return { video: videoId, audio: audioId };
      return pair.audio === audioId ? { ...pair, audio: null } : pair;
    });
}

// A video file that was chosen as a pair's audio and is no longer: back
// among the pairs, without audio, in the order of |files|.
export function withEveryVideo(files, pairs) {
  const used = new Set(pairs.flatMap((pair) => [pair.video, pair.audio]));
  const byVideo = new Map(pairs.map((pair) => [pair.video, pair]));
  return files.filter((file) => roleOf(file) === 'video' && (byVideo.has(file.id) || !used.has(file.id)))
    .map((file) => byVideo.get(file.id) ?? { video: file.id, audio: null });
}

// Durations this far apart, and this share of the longer, earn a hint that
// the files may not belong together.
const kMismatchSeconds = 2;
const kMismatchShare = 0.1;

export function mismatch(video, audio) {
  if (video?.duration == null || audio?.duration == null) return null;
  const difference = Math.abs(video.duration - audio.duration);
  if (difference < kMismatchSeconds || difference < kMismatchShare * Math.max(video.duration, audio.duration)) {
    return null;
  }
  return { seconds: difference.toFixed(1), longer: video.duration > audio.duration ? 'video' : 'audio' };
}

// The saved name: the video file's, without its extension and the word
// that names its part ('talk-video.webm' -> 'talk-joined.webm').
export const joinedName = (videoName) => `${stemOf(videoName)}-joined.webm`;
