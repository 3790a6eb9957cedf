#include "join.h"

#include "copy_blocks.h"
#include "join_state.h"
#include "open_sources.h"
#include "set_up_destination.h"

namespace trackjoin {

namespace {

// Has the muxer complete the destination (cues, duration, sizes), lets go of
// the sources, writes out the last buffered bytes and commits the
// destination.
Status FinalizeAndCommit(JoinState& run) {
  const Status failed = Status::Failure(StatusCode::kOutputFailed, "Finalization of segment failed.\n");
  // With neither track there is nothing to join, and the muxer refuses to
  // finalize: the message stays the command line's, the code says why.
  if (run.video.output_track == 0 && run.audio.output_track == 0) return failed.WithCode(StatusCode::kNoTracks);
  if (!run.muxer_segment->Finalize()) return run.writer.Attributed(failed);
  run.audio.loader.reset();
  run.video.loader.reset();
  run.audio.segment.reset();
  run.video.segment.reset();
  run.audio.reader.Release();
  run.video.reader.Release();
  if (!run.writer.Finish()) return run.writer.Attributed(failed);
  const Status committed = run.destination.Commit();
  if (!committed.ok()) return committed.Reported(StatusCode::kOutputFailed, failed.message());
  run.frame_buffer.reset();
  return Status::Ok();
}

}  // namespace

Status Join(ByteSource& video, ByteSource& audio, Destination& destination, const JoinOptions& options) {
  JoinState run(video, audio, destination, options);
  Status status = OpenSources(run);
  if (!status.ok()) return status;
  status = SetUpDestination(run);
  if (!status.ok()) return status;
  status = CopyInterleavedBlocks(run);
  if (!status.ok()) return status;
  return FinalizeAndCommit(run);
}

}  // namespace trackjoin
