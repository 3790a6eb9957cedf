#include "run.h"

#include "file_destination.h"
#include "file_source.h"
#include "join.h"
#include "status.h"

namespace trackjoin {

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

void PrintUsage(std::FILE* out) {
  std::fputs("Usage: trackjoin <video.webm> <audio.webm> <output.webm>\n", out);
  std::fputs("\n", out);
  std::fputs("  video.webm: このファイルで最初に見つかったビデオトラックをoutput.webmに出力する\n", out);
  std::fputs("  audio.webm: このファイルで最初に見つかったオーディオトラックをoutput.webmに出力する\n", out);
  std::fputs("  output.webm: 出力ファイル\n", out);
}

int Fail(const Status& status, std::FILE* out) {
  std::fputs(status.message().c_str(), out);
  return kFailure;
}

}  // namespace

int Run(int argc, const char* const* argv, std::FILE* out) {
  if (argc != 4) {
    PrintUsage(out);
    return kFailure;
  }
  const char* const video_path = argv[1];
  const char* const audio_path = argv[2];
  const char* const destination_path = argv[3];

  FileSource video;
  FileSource audio;
  if (video.Open(video_path) != 0)
    return Fail(Status::Failure(StatusCode::kVideoUnreadable, OpenFailureMessage(video_path)), out);
  if (audio.Open(audio_path) != 0)
    return Fail(Status::Failure(StatusCode::kAudioUnreadable, OpenFailureMessage(audio_path)), out);
  // Opened only once both sources have loaded: nothing is made at the
  // destination's path before.
  FileDestination destination(destination_path, video.identity(), audio.identity());
  const Status joined = Join(video, audio, destination);
  if (!joined.ok()) return Fail(joined, out);
  return kSuccess;
}

}  // namespace trackjoin
