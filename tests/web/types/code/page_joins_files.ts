// Page code that calls joinFiles, which only Node has: a type error where the
// program has no Node types.
import { joinFiles } from 'trackjoin';

export const joined = joinFiles('video.webm', 'audio.webm', 'joined.webm');
