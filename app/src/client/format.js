// Figures as the app shows them: durations, sizes, a file's tracks.
import { strings } from './strings.js';

// 75.4 -> '1:15'; 3725 -> '1:02:05'.
export function clock(seconds) {
  const whole = Math.max(0, Math.floor(seconds));
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  const rest = String(whole % 60).padStart(2, '0');
  return hours ? `${hours}:${String(minutes).padStart(2, '0')}:${rest}` : `${minutes}:${rest}`;
}

export const megabytes = (bytes) => (bytes / 1e6).toFixed(bytes < 1e7 ? 2 : 1);

// The codec a person knows, from the file's codec ID: V_VP9 -> 'VP9'.
const kCodecNames = {
  V_VP8: 'VP8', V_VP9: 'VP9', V_AV1: 'AV1', 'V_MPEG4/ISO/AVC': 'H.264', 'V_MPEGH/ISO/HEVC': 'H.265',
  A_OPUS: 'Opus', A_VORBIS: 'Vorbis', A_AAC: 'AAC', A_FLAC: 'FLAC', 'A_PCM/INT/LIT': 'PCM', A_MPEG_L3: 'MP3',
};
export const codecName = (codecId) => kCodecNames[codecId] ?? codecId.replace(/^[VA]_/, '');

// The lines that say what a described file holds.
export function facts(description) {
  const { video, audio, duration, size } = description;
  const lines = [];
  if (video) lines.push(strings.videoTrack(codecName(video.codecId), video.width, video.height));
  if (audio) {
    lines.push(strings.audioTrack(codecName(audio.codecId), +(audio.sampleRate / 1000).toFixed(2), audio.channels));
  }
  if (!video && !audio) lines.push(strings.noTracks);
  lines.push(`${duration === null ? strings.durationUnknown : clock(duration)} · ${strings.size(megabytes(size))}`);
  return lines;
}
