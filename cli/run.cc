#include "run.h"

#include "copy_blocks.h"
#include "open_sources.h"
#include "run_state.h"
#include "set_up_destination.h"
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

// Has the muxer complete the destination (cues, duration, sizes), then lets
// go of the sources and commits the destination: its last buffered bytes
// reach the temporary file, which then takes the destination's place.
Status FinalizeAndRelease(RunState& run) {
  const Status failed = Status::Failure("Finalization of segment failed.\n");
  if (!run.muxer_segment->Finalize()) return failed;
  run.audio_segment.reset();
  run.video_segment.reset();
  run.audio_reader.Close();
  run.video_reader.Close();
  if (!run.writer.Commit()) return failed;
  run.frame_buffer.reset();
  return Status::Ok();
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

  RunState run;
  Status status = OpenSources(video_path, audio_path, run);
  if (!status.ok()) return Fail(status, out);
  status = SetUpDestination(destination_path, run);
  if (!status.ok()) return Fail(status, out);
  status = CopyInterleavedBlocks(run);
  if (!status.ok()) return Fail(status, out);
  status = FinalizeAndRelease(run);
  if (!status.ok()) return Fail(status, out);
  return kSuccess;
}

}  // namespace trackjoin
