#include "run.h"

#include "file_source.h"
#include "join.h"

namespace trackjoin {

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

constexpr char kUsage[] =
    "Usage: trackjoin <video.webm> <audio.webm> <output.webm>\n"
    "\n"
    "  video.webm: このファイルで最初に見つかったビデオトラックをoutput.webmに出力する\n"
    "  audio.webm: このファイルで最初に見つかったオーディオトラックをoutput.webmに出力する\n"
    "  output.webm: 出力ファイル\n";

RunOutcome Failed(const Status& status) {
  return RunOutcome{kFailure, status.code(), status.message(), status.reason()};
}

}  // namespace

RunOutcome Run(int argc, const char* const* argv, Env& env, Interruptions& interruptions, AfterCommit after_commit) {
  if (argc != 4) return RunOutcome{kFailure, StatusCode::kOk, kUsage, std::string()};
  const char* const video_path = argv[1];
  const char* const audio_path = argv[2];
  const char* const destination_path = argv[3];

  FileSource video(env);
  FileSource audio(env);
  const Status video_opened = video.Open(video_path);
  if (!video_opened.ok())
    return Failed(video_opened.Reported(StatusCode::kVideoUnreadable, OpenFailureMessage(video_path)));
  const Status audio_opened = audio.Open(audio_path);
  if (!audio_opened.ok())
    return Failed(audio_opened.Reported(StatusCode::kAudioUnreadable, OpenFailureMessage(audio_path)));
  // Opened only once both sources have loaded: nothing is made at the
  // destination's path before.
  FileDestination destination(env, interruptions, destination_path, video.identity(), audio.identity(), after_commit);
  const Status joined = Join(video, audio, destination);
  if (!joined.ok()) return Failed(joined);
  return RunOutcome{kSuccess, StatusCode::kOk, std::string(), std::string()};
}

}  // namespace trackjoin
