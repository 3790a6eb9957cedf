// --audio-offset, read back by independent witnesses: a video whose picture
// turns white and an audio whose tone starts at the same instants, made by
// ffmpeg to the sample and the frame, joined at several offsets; ffmpeg's
// decoded frames (signalstats) and samples then say how far each tone comes
// after its white frame (tests/web/support/sync_check.mjs). Each offset must
// move the tone by exactly itself, within the millisecond that the
// sources' times are kept in, whichever track it moves; the Cues (mkvinfo)
// and the Duration (ffprobe) follow the shifted times.
//
//   TRACKJOIN=build/trackjoin node --test tests/audio_offset_sync_test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { measureSync } from './web/support/sync_check.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const tool = process.env.TRACKJOIN ?? join(root, 'build', 'trackjoin');
const work = mkdtempSync(join(tmpdir(), 'trackjoin-sync-'));
const video = join(work, 'flashes.webm');
const audio = join(work, 'tones.webm');

function run(command, args) {
  const result = spawnSync(command, args, { encoding: 'utf8' });
  assert.equal(result.status, 0, `${command} ${args.join(' ')}: ${result.stdout}${result.stderr}`);
  return result;
}

// The times of |file|'s cue points and its Duration, in seconds.
function cuesAndDuration(file) {
  const cues = [...run('mkvinfo', ['--all', file]).stdout.matchAll(/Cue time: (\d+):(\d+):([\d.]+)/g)]
    .map(([, hours, minutes, seconds]) => Number(hours) * 3600 + Number(minutes) * 60 + Number(seconds));
  const duration = Number(run('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file]).stdout);
  return { cues, duration };
}

before(() => {
  // White for 3 frames from 0.5 s, every 2 s; a 1 kHz tone of 200 ms from
  // the same instants, silence between.
  run('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i',
    "color=c=black:s=160x120:r=30:d=5,drawbox=c=white:t=fill:enable='lt(mod(t+1.5\\,2)\\,0.1)'",
    '-c:v', 'libvpx', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '200k', video]);
  run('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i',
    "aevalsrc='if(lt(mod(t+1.5\\,2)\\,0.2)\\,0.5*sin(2*PI*1000*t)\\,0)':s=48000:d=5",
    '-c:a', 'libopus', '-b:a', '64k', audio]);
});

after(() => rmSync(work, { recursive: true, force: true }));

test('an audio offset moves the tone against the picture by exactly itself', () => {
  const joined = (audioOffset) => {
    const out = join(work, `joined${audioOffset}.webm`);
    run(tool, [`--audio-offset=${audioOffset}`, video, audio, out]);
    return { ...measureSync(out), ...cuesAndDuration(out) };
  };
  const unshifted = joined(0);
  // The sources themselves are in sync: the tone starts with the white frame.
  assert.ok(Math.abs(unshifted.offsetMs) < 1, `unshifted, the tone is ${unshifted.offsetMs} ms from the flash`);
  for (const audioOffset of [500, -300, 120.5, -33.25]) {
    const shifted = joined(audioOffset);
    assert.equal(shifted.pairs.length, unshifted.pairs.length, `${audioOffset} ms: a flash or a tone was lost`);
    shifted.pairs.forEach((pair, k) => {
      const moved = pair.offsetMs - unshifted.pairs[k].offsetMs;
      assert.ok(Math.abs(moved - audioOffset) <= 1, `${audioOffset} ms: the tone moved ${moved} ms at flash ${k}`);
    });
    // Only one track moves, and never before 0: a negative offset moves the
    // picture later, a positive one the sound.
    const first = audioOffset < 0 ? shifted.flashes[0] - unshifted.flashes[0] : shifted.onsets[0] - unshifted.onsets[0];
    assert.ok(Math.abs(first - Math.abs(audioOffset) / 1000) <= 0.001, `${audioOffset} ms: the later track moved ${first} s`);
    // The cue points are the video's key frames, where the video went.
    const videoShift = Math.max(0, -audioOffset) / 1000;
    assert.ok(unshifted.cues.length > 0 && shifted.cues.length === unshifted.cues.length &&
      shifted.cues.every((time, k) => Math.abs(time - unshifted.cues[k] - videoShift) < 1e-6),
    `${audioOffset} ms: cue points at ${shifted.cues}, unshifted at ${unshifted.cues}`);
    // The tracks end a frame apart at most (5 s of each): the file ends
    // later by the offset, less that.
    const longer = shifted.duration - unshifted.duration;
    assert.ok(longer <= Math.abs(audioOffset) / 1000 + 0.001 && longer >= Math.abs(audioOffset) / 1000 - 0.035,
      `${audioOffset} ms: the Duration is ${shifted.duration} s, unshifted ${unshifted.duration} s`);
  }
});
