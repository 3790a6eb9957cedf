// What the command does, as one table for every build of it: the native
// command, the Windows build under Wine, and the npm package's command. Each
// row lays out a folder (`given`), runs the command there with `args`, and
// expects its standard output (`out`, with "\n" line ends), its exit status,
// and the folder afterwards (`after`: exactly these names, with these
// contents). `only` names the runners a row is for, where the others cannot
// make its set-up; `why` says why.
export const VIDEO = { sample: 'video.webm' };
export const AUDIO = { sample: 'audio.webm' };
// The join of VIDEO and AUDIO, known by its SHA-256: every build writes
// these bytes (libwebm 1.0.0.32 with third_party/libwebm-source/patches; a
// change there that changes the bytes changes the digest).
export const JOINED = { sha256: 'd293d4431e677f2f72235e08ae72b751f84dfbcd5b224b098e25f569cf255de7' };
// The same join with --audio-offset=500 (the audio's frames 500 ms later)
// and --audio-offset=-300 (the video's 300 ms later).
export const AUDIO_LATER = { sha256: 'd0ff93dd2613eae93b89d19b171666580ed2ecb07908248b627762440ae39e20' };
export const VIDEO_LATER = { sha256: '2f46ae5a66e89a62a107508739cd7166d5ce74ddaef21ac9ebfb61344876e9d6' };
export const FOLDER = { folder: true };
export const FIFO = { fifo: true };
export const hardLink = (to) => ({ hardLink: to });
export const symbolicLink = (to) => ({ symbolicLink: to });
export const readOnly = (text) => ({ text, readOnly: true });
// |entry|, owned by |user|, readable and writable by all.
export const ownedBy = (user, entry) => ({ ...entry, owner: user });

export const USAGE = 'Usage: trackjoin <video.webm> <audio.webm> <output.webm>\n'
  + '\n'
  + '  video.webm: このファイルで最初に見つかったビデオトラックをoutput.webmに出力する\n'
  + '  audio.webm: このファイルで最初に見つかったオーディオトラックをoutput.webmに出力する\n'
  + '  output.webm: 出力ファイル\n';
export const opening = (path) => `\n ${path} is invalid or error while opening.\n`;
const NOT_MILLISECONDS = '\n --audio-offset takes milliseconds, such as --audio-offset=250 or --audio-offset=-120.5'
  + ' (to the microsecond).\n';

// The runners by platform: the native command and npx trackjoin on Linux;
// trackjoin.exe and npx trackjoin under Node for Windows, both under Wine.
const POSIX = ['native', 'npm'];
const WINDOWS = ['windows', 'npm-windows'];
const pair = { 'v.webm': VIDEO, 'a.webm': AUDIO };
const earlier = 'an earlier join, longer than this one. '.repeat(10000);
const longName = `${'n'.repeat(240)}.webm`;
const deep = Array.from({ length: 3 }, (_, level) => `${level}${'d'.repeat(99)}`).join('/');

export const cases = [
  { name: 'no argument', args: [], out: USAGE, status: 1, after: {} },
  { name: 'two arguments', given: pair, args: ['v.webm', 'a.webm'], out: USAGE, status: 1, after: pair },
  { name: 'four arguments', given: pair, args: ['v.webm', 'a.webm', 'out.webm', 'x.webm'], out: USAGE, status: 1,
    after: pair },
  { name: 'a join', given: pair, args: ['v.webm', 'a.webm', 'out.webm'], out: '', status: 0,
    after: { ...pair, 'out.webm': JOINED } },
  { name: 'an audio offset of 0 is the join', given: pair, args: ['--audio-offset=0', 'v.webm', 'a.webm', 'out.webm'],
    out: '', status: 0, after: { ...pair, 'out.webm': JOINED } },
  { name: 'the audio 500 ms later', given: pair, args: ['--audio-offset=500', 'v.webm', 'a.webm', 'out.webm'],
    out: '', status: 0, after: { ...pair, 'out.webm': AUDIO_LATER } },
  { name: 'the audio 300 ms earlier: the video later', given: pair,
    args: ['--audio-offset=-300.000', 'v.webm', 'a.webm', 'out.webm'], out: '', status: 0,
    after: { ...pair, 'out.webm': VIDEO_LATER } },
  { name: 'three arguments are three paths, an option\'s name too',
    given: { '--audio-offset=500': VIDEO, '-a.webm': AUDIO }, args: ['--audio-offset=500', '-a.webm', '-out.webm'],
    out: '', status: 0, after: { '--audio-offset=500': VIDEO, '-a.webm': AUDIO, '-out.webm': JOINED } },
  { name: 'an unknown option', given: pair, args: ['--audio-delay=500', 'v.webm', 'a.webm', 'out.webm'], out: USAGE,
    status: 1, after: pair },
  { name: 'an audio offset without a value', given: pair, args: ['--audio-offset', 'v.webm', 'a.webm', 'out.webm'],
    out: NOT_MILLISECONDS, status: 1, after: pair },
  { name: 'an audio offset that is not a number', given: pair,
    args: ['--audio-offset=abc', 'v.webm', 'a.webm', 'out.webm'], out: NOT_MILLISECONDS, status: 1, after: pair },
  { name: 'an audio offset finer than a microsecond', given: pair,
    args: ['--audio-offset=0.0005', 'v.webm', 'a.webm', 'out.webm'], out: NOT_MILLISECONDS, status: 1, after: pair },
  { name: 'an audio offset out of range', given: pair,
    args: ['--audio-offset=-9223372036855', 'v.webm', 'a.webm', 'out.webm'],
    out: '\n --audio-offset is out of range: at most 9223372036854.775 ms either way.\n', status: 1, after: pair },
  { name: 'an audio offset given twice', given: pair,
    args: ['--audio-offset=1', '--audio-offset=1', 'v.webm', 'a.webm', 'out.webm'],
    out: '\n --audio-offset is given twice.\n', status: 1, after: pair },
  { name: 'Japanese and emoji names',
    given: { 'ビデオ 🎥.webm': VIDEO, 'オーディオ 🎤.webm': AUDIO },
    args: ['ビデオ 🎥.webm', 'オーディオ 🎤.webm', '出力 ✅.webm'], out: '', status: 0,
    after: { 'ビデオ 🎥.webm': VIDEO, 'オーディオ 🎤.webm': AUDIO, '出力 ✅.webm': JOINED } },
  { name: 'an existing destination, longer than the join, is replaced whole',
    given: { ...pair, 'out.webm': earlier }, args: ['v.webm', 'a.webm', 'out.webm'], out: '', status: 0,
    after: { ...pair, 'out.webm': JOINED } },
  { name: 'a destination name of 245 bytes: the hidden file\'s name is cut', given: pair,
    args: ['v.webm', 'a.webm', longName], out: '', status: 0, after: { ...pair, [longName]: JOINED } },
  { name: 'a destination path longer than 260 characters (Windows\'s MAX_PATH)', given: { ...pair, [deep]: FOLDER },
    args: ['v.webm', 'a.webm', `${deep}/out.webm`], out: '', status: 0,
    after: { ...pair, [deep]: FOLDER, [`${deep}/out.webm`]: JOINED } },
  { name: 'a symbolic link as destination: the file it names is replaced, the link stays',
    given: { ...pair, 'target.webm': earlier, 'link.webm': symbolicLink('target.webm') },
    args: ['v.webm', 'a.webm', 'link.webm'], out: '', status: 0,
    after: { ...pair, 'target.webm': JOINED, 'link.webm': symbolicLink('target.webm') } },
  { name: 'no video source', given: { 'a.webm': AUDIO }, args: ['missing.webm', 'a.webm', 'out.webm'],
    out: opening('missing.webm'), status: 1, after: { 'a.webm': AUDIO } },
  { name: 'no audio source', given: { 'v.webm': VIDEO }, args: ['v.webm', 'missing.webm', 'out.webm'],
    out: opening('missing.webm'), status: 1, after: { 'v.webm': VIDEO } },
  { name: 'a folder as video source', given: { 'folder.webm': FOLDER, 'a.webm': AUDIO },
    args: ['folder.webm', 'a.webm', 'out.webm'], out: opening('folder.webm'), status: 1,
    after: { 'folder.webm': FOLDER, 'a.webm': AUDIO } },
  { name: 'a text as video and no folder for the destination: the video is reported first',
    given: { 'text.webm': 'plain text', 'a.webm': AUDIO }, args: ['text.webm', 'a.webm', 'no-folder/out.webm'],
    out: '\n Video source file EBMLHeader::Parse() failed.', status: 1,
    after: { 'text.webm': 'plain text', 'a.webm': AUDIO } },
  { name: 'no folder for the destination', given: pair, args: ['v.webm', 'a.webm', 'no-folder/out.webm'],
    out: opening('no-folder/out.webm'), status: 1, after: pair },
  { name: 'a folder as destination', given: { ...pair, 'folder.webm': FOLDER },
    args: ['v.webm', 'a.webm', 'folder.webm'], out: opening('folder.webm'), status: 1,
    after: { ...pair, 'folder.webm': FOLDER } },
  { name: 'the video source as destination', given: pair, args: ['v.webm', 'a.webm', 'v.webm'],
    out: opening('v.webm'), status: 1, after: pair },
  { name: 'the audio source as destination', given: pair, args: ['v.webm', 'a.webm', 'a.webm'],
    out: opening('a.webm'), status: 1, after: pair },
  // The kernel follows the link before it takes '..': the join goes beside
  // the folder the link names, not beside the link.
  { name: 'a new destination past a symbolic link to a folder and \'..\'', only: POSIX,
    why: 'POSIX resolves \'..\' after a link where it leads; Windows resolves it in the text of the path',
    given: { ...pair, real: FOLDER, 'real/sub': FOLDER, link: symbolicLink('real/sub') },
    args: ['v.webm', 'a.webm', 'link/../out.webm'], out: '', status: 0,
    after: { ...pair, real: FOLDER, 'real/sub': FOLDER, 'real/out.webm': JOINED, link: symbolicLink('real/sub') } },
  { name: 'a hard link to the video source as destination', given: { ...pair, 'link.webm': hardLink('v.webm') },
    args: ['v.webm', 'a.webm', 'link.webm'], out: opening('link.webm'), status: 1,
    after: { ...pair, 'link.webm': hardLink('v.webm') } },
  { name: 'a symbolic link to the audio source as destination',
    given: { ...pair, 'link.webm': symbolicLink('a.webm') }, args: ['v.webm', 'a.webm', 'link.webm'],
    out: opening('link.webm'), status: 1, after: { ...pair, 'link.webm': symbolicLink('a.webm') } },
  { name: 'the video source in other letter case as destination', only: WINDOWS,
    why: 'names are case-insensitive on Windows only', given: pair, args: ['v.webm', 'a.webm', 'V.WEBM'],
    out: opening('V.WEBM'), status: 1, after: pair },
  { name: 'the video source by its \\\\?\\ path as destination', only: WINDOWS,
    why: 'a Windows path', given: pair, args: ({ windowsPath }) => ['v.webm', 'a.webm', `\\\\?\\${windowsPath('v.webm')}`],
    out: ({ windowsPath }) => opening(`\\\\?\\${windowsPath('v.webm')}`), status: 1, after: pair },
  { name: 'sources and destination by their Windows paths', only: WINDOWS, why: 'Windows paths', given: pair,
    args: ({ windowsPath }) => ['v.webm', 'a.webm', 'out.webm'].map(windowsPath), out: '', status: 0,
    after: { ...pair, 'out.webm': JOINED } },
  { name: 'a destination that another program holds open', only: WINDOWS,
    why: 'POSIX has no sharing modes (the native tests cover another run\'s lock)', heldOpen: 'out.webm',
    given: { ...pair, 'out.webm': 'earlier' }, args: ['v.webm', 'a.webm', 'out.webm'], out: opening('out.webm'),
    status: 1, after: { ...pair, 'out.webm': 'earlier' } },
  { name: 'a read-only destination', only: WINDOWS, why: 'root writes a read-only file on POSIX (next row)',
    given: { ...pair, 'out.webm': readOnly('earlier') }, args: ['v.webm', 'a.webm', 'out.webm'],
    out: opening('out.webm'), status: 1, after: { ...pair, 'out.webm': readOnly('earlier') } },
  { name: 'a read-only destination, run as a user', only: POSIX, why: 'POSIX users', asUser: 'daemon',
    given: { ...pair, 'out.webm': readOnly('earlier') }, args: ['v.webm', 'a.webm', 'out.webm'],
    out: opening('out.webm'), status: 1, after: { ...pair, 'out.webm': readOnly('earlier') } },
  { name: 'another user\'s file in a sticky folder (as /tmp): written over in place, keeping its owner',
    only: POSIX, why: 'POSIX owners and the sticky bit', asUser: 'daemon', stickyFolder: true,
    given: { ...pair, 'out.webm': ownedBy('nobody', { text: earlier }) }, args: ['v.webm', 'a.webm', 'out.webm'],
    out: '', status: 0, after: { ...pair, 'out.webm': ownedBy('nobody', JOINED) } },
  { name: 'a FIFO as video source is refused at once', only: POSIX, why: 'no FIFO on Windows',
    given: { 'fifo.webm': FIFO, 'a.webm': AUDIO }, args: ['fifo.webm', 'a.webm', 'out.webm'],
    out: opening('fifo.webm'), status: 1, after: { 'fifo.webm': FIFO, 'a.webm': AUDIO } },
  { name: 'a FIFO as destination', only: POSIX, why: 'no FIFO on Windows', given: { ...pair, 'fifo.webm': FIFO },
    args: ['v.webm', 'a.webm', 'fifo.webm'], out: opening('fifo.webm'), status: 1,
    after: { ...pair, 'fifo.webm': FIFO } },
  { name: '/dev/full as destination', only: POSIX, why: 'a Linux device', given: pair,
    args: ['v.webm', 'a.webm', '/dev/full'], out: opening('/dev/full'), status: 1, after: pair },
  { name: 'a file-size limit below the join\'s size (SIGXFSZ ignored): the destination stays as it was',
    only: POSIX, why: 'a POSIX resource limit', fileSizeLimit: 100000, given: { ...pair, 'out.webm': 'earlier' },
    args: ['v.webm', 'a.webm', 'out.webm'], out: 'Finalization of segment failed.\n', status: 1,
    after: { ...pair, 'out.webm': 'earlier' } },
];

// Interruptions in the middle of a join (of a source of some 350 MB), as each
// runner can be interrupted: the signals of POSIX to the npm package's
// command; Ctrl+C to the Windows build and to the npm package's command under
// Node for Windows (Wine turns SIGINT into it; it makes no other console
// event, nor a closed console window, logoff or shutdown).
// The native command's are in interrupted_run_test.cc. Each ends the run
// as it would have ended the process, with the hidden file removed and the
// destination as it was, or absent. `toGroup`: the signal goes to the
// process group, as a terminal sends it, reaching npx and the command it runs.
export const interruptions = [
  { runner: 'npm', signal: 'SIGINT', toGroup: true, endsBy: { signal: 'SIGINT' } },
  { runner: 'npm', signal: 'SIGTERM', toGroup: true, endsBy: { signal: 'SIGTERM' } },
  { runner: 'npm', signal: 'SIGHUP', toGroup: true, endsBy: { signal: 'SIGHUP' } },
  // STATUS_CONTROL_C_EXIT (0xC000013A), of which Wine passes the low byte.
  { runner: 'windows', signal: 'SIGINT', endsBy: { status: 0x3a } },
  // Node for Windows ends a process by a signal with status 1.
  { runner: 'npm-windows', signal: 'SIGINT', endsBy: { status: 1 } },
];
