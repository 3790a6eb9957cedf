/*
 * Goes through the steps in order and stops at the first that fails: the arguments, the video, the
 * audio, then the join. Both sources stay open until the join returns, and a failure's code,
 * message and reason travel out in the result.
 */
#include "run.h"

#include "command_line.h"
#include "file_source.h"
#include "join.h"

namespace trackjoin {

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

RunOutcome Failed(const Status& status) {
  return RunOutcome{kFailure, status.code(), status.message(), status.reason()};
}

}  // namespace

RunOutcome Run(int argc, const char* const* argv, Env& env, Interruptions& interruptions, AfterCommit after_commit) {
  CommandLine line;
  const std::string refusal = ReadCommandLine(argc, argv, line);
  if (!refusal.empty()) return RunOutcome{kFailure, StatusCode::kOk, refusal, std::string()};

  FileSource video(env);
  FileSource audio(env);
  const Status video_opened = video.Open(line.video_path);
  if (!video_opened.ok())
    return Failed(video_opened.Reported(StatusCode::kVideoUnreadable, OpenFailureMessage(line.video_path)));
  const Status audio_opened = audio.Open(line.audio_path);
  if (!audio_opened.ok())
    return Failed(audio_opened.Reported(StatusCode::kAudioUnreadable, OpenFailureMessage(line.audio_path)));
  // Opened only once both sources have loaded: nothing is made at the
  // destination's path before.
  FileDestination destination(env, interruptions, line.destination_path, video.identity(), audio.identity(),
                              after_commit);
  // |destination| is handed over unopened: its constructor only keeps what it is given.
  const Status joined = Join(video, audio, destination, line.options);
  // On return |destination| is destroyed before the sources, and its destructor discards a join
  // that was not committed.
  if (!joined.ok()) return Failed(joined);
  return RunOutcome{kSuccess, StatusCode::kOk, std::string(), std::string()};
}

}  // namespace trackjoin
