// How the app pairs the files a person chooses, and re-pairs them when the
// person picks another audio file: tables of file names and kinds, and the
// pairs each gives, written as 'video+audio' (or 'video+' for a video file
// left without audio).
//
//   node --test tests/app/pairing_test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  chooseAudio, joinedName, mismatch, pairFiles, spareAudio, stemOf, withEveryVideo,
} from '../../app/src/features/pairing/pairing.js';

// 'talk-video.webm:v' is a file with video; ':a' with audio; ':va' both.
const filesOf = (named) => named.map((file) => {
  const [name, kinds] = file.split(':');
  return { id: name, name, hasVideo: kinds.includes('v'), hasAudio: kinds.includes('a') };
});
const written = (pairs) => pairs.map((pair) => `${pair.video}+${pair.audio ?? ''}`).join(' ');

test('files are paired by name, then one of each that is left', () => {
  for (const [why, named, expected] of [
    ['the words video and audio', ['talk-audio.webm:a', 'talk-video.webm:v'], 'talk-video.webm+talk-audio.webm'],
    ['three pairs chosen in any order, named in three ways',
      ['b_audio.webm:a', 'Interview Camera.webm:v', 'a-video.webm:v', 'Interview Mic.webm:a', 'b_video.webm:v',
        'a-audio.webm:a'],
      'Interview Camera.webm+Interview Mic.webm a-video.webm+a-audio.webm b_video.webm+b_audio.webm'],
    ['a common start that is most of both names',
      ['meeting-2026-12-01-cam1.webm:v', 'standup-mic.webm:a', 'meeting-2026-12-01-mic1.webm:a',
        'standup-screen.webm:v'],
      'meeting-2026-12-01-cam1.webm+meeting-2026-12-01-mic1.webm standup-screen.webm+standup-mic.webm'],
    ['a common start too short to mean anything', ['ab1.webm:v', 'ab2.webm:a', 'xy.webm:v'], 'ab1.webm+ xy.webm+'],
    ['one of each, named apart', ['screen.webm:v', 'voice-over.webm:a'], 'screen.webm+voice-over.webm'],
    ['two videos and one audio, named apart: no guess', ['one.webm:v', 'two.webm:v', 'sound.webm:a'],
      'one.webm+ two.webm+'],
    ['a recording of both is a video, whose sound is replaced', ['take.webm:va', 'take-audio.webm:a'],
      'take.webm+take-audio.webm'],
    ['a name without the words', ['x.webm:v', 'x.weba:a'], 'x.webm+x.weba'],
    ['audio alone', ['a.webm:a', 'b.webm:a'], ''],
  ]) {
    assert.equal(written(pairFiles(filesOf(named))), expected, why);
  }
});

test('choosing another audio file re-pairs, and frees what it replaced', () => {
  const files = filesOf(['a-video.webm:v', 'a-audio.webm:a', 'b-video.webm:v', 'b-audio.webm:a', 'both.webm:va']);
  const paired = pairFiles(files);
  assert.equal(written(paired), 'a-video.webm+a-audio.webm b-video.webm+b-audio.webm both.webm+');
  const choose = (pairs, video, audio) => withEveryVideo(files, chooseAudio(pairs, video, audio));
  for (const [why, pairs, expected, spare] of [
    ['an audio file taken from another pair', choose(paired, 'b-video.webm', 'a-audio.webm'),
      'a-video.webm+ b-video.webm+a-audio.webm both.webm+', 'b-audio.webm'],
    ['no audio', choose(paired, 'a-video.webm', null),
      'a-video.webm+ b-video.webm+b-audio.webm both.webm+', 'a-audio.webm'],
    ['a recording of both, as the audio: it leaves the pairs as a video',
      choose(paired, 'a-video.webm', 'both.webm'), 'a-video.webm+both.webm b-video.webm+b-audio.webm', 'a-audio.webm'],
    ['and back: it is a video again', choose(choose(paired, 'a-video.webm', 'both.webm'), 'a-video.webm', null),
      'a-video.webm+ b-video.webm+b-audio.webm both.webm+', 'a-audio.webm'],
  ]) {
    assert.equal(written(pairs), expected, why);
    assert.equal(spareAudio(files, pairs).filter((id) => !id.startsWith('both')).join(' '), spare, why);
  }
});

test('stems, names of joins, and durations that differ enough to doubt a pair', () => {
  assert.deepEqual(['Talk_Video.webm', 'talk.audio.webm', 'talk.webm', 'video.webm', 'a.b.mkv'].map(stemOf),
    ['talk', 'talk', 'talk', 'video', 'a.b']);
  assert.equal(joinedName('Lecture 3 - camera.webm'), 'lecture 3-joined.webm');
  for (const [video, audio, expected] of [
    [60, 60.5, null],
    [60, 63, null],  // 5 %: a recorder stopped a little late
    [60, 70, { seconds: '10.0', longer: 'audio' }],
    [600, 630, null],  // 5 %: a recorder that ran on
    [600, 700, { seconds: '100.0', longer: 'audio' }],
    [10, 1, { seconds: '9.0', longer: 'video' }],
    [null, 60, null],
  ]) {
    assert.deepEqual(mismatch({ duration: video }, { duration: audio }), expected, `${video} and ${audio} s`);
  }
});
