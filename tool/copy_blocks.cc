#include "copy_blocks.h"

#include <cstdint>
#include <memory>
#include <new>

namespace trackjoin {

namespace {

// Where one source's walk stands. A null entry means the source is exhausted.
//
// The segment's own cluster objects keep every block entry they have parsed
// until the segment goes, about 150 bytes a block: an hour of video and audio
// would hold some 40 MiB. So the walk follows the segment's clusters for their
// order only, and reads the blocks of each through a twin of it, made for the
// purpose and freed when the walk moves on.
struct BlockCursor {
  bool is_audio;
  mkvparser::Segment* segment;
  SourceReader* reader;
  int64_t match;
  uint64_t output_track;
  const char* first_block_message;
  const char* next_block_message;
  const mkvparser::Cluster* segment_cluster = nullptr;
  std::unique_ptr<mkvparser::Cluster> cluster = nullptr;
  const mkvparser::BlockEntry* entry = nullptr;
};

// Points the cursor at the first entry of its cluster, or marks the source
// exhausted when there is no cluster left.
Status PlaceCursor(BlockCursor& cursor) {
  cursor.entry = nullptr;
  cursor.cluster.reset();
  if (cursor.segment_cluster == nullptr || cursor.segment_cluster->EOS()) return Status::Ok();
  cursor.cluster.reset(mkvparser::Cluster::Create(cursor.segment, cursor.segment_cluster->GetIndex(),
                                                  cursor.segment_cluster->GetPosition()));
  if (!cursor.cluster || cursor.cluster->GetFirst(cursor.entry) != 0) {
    cursor.entry = nullptr;
    return Status::Failure(cursor.first_block_message);
  }
  return Status::Ok();
}

// While a video track exists and no cluster has been started, the muxer holds
// audio frames back until a video frame opens one; if none ever comes,
// finalization fails with the audio still held. An audio frame that comes
// first therefore starts the first cluster itself.
void StartClusterIfFirstFrameIsAudio(const BlockCursor& cursor, bool& frame_handed, RunState& run) {
  if (!frame_handed && cursor.is_audio) run.muxer_segment->ForceNewClusterOnNextFrame();
  frame_handed = true;
}

Status CopyFrames(const mkvparser::Block& block, const BlockCursor& cursor, bool& frame_handed,
                  RunState& run) {
  const long long time = block.GetTime(cursor.cluster.get());
  // The muxer takes unsigned timestamps: a negative time would come out as a
  // frame some 584 years in, or be dropped without a word.
  if (time < 0) return Status::Failure("\n Could not add frame.\n");

  for (int k = 0; k < block.GetFrameCount(); ++k) {
    const mkvparser::Block::Frame& frame = block.GetFrame(k);
    if (frame.len > run.frame_buffer_size) {
      if (frame.len > INT32_MAX) return Status::SilentFailure();
      run.frame_buffer.reset();
      run.frame_buffer_size = 0;
      run.frame_buffer.reset(new (std::nothrow) unsigned char[static_cast<size_t>(frame.len)]);
      if (!run.frame_buffer) return Status::SilentFailure();
      run.frame_buffer_size = static_cast<int32_t>(frame.len);
    }
    if (frame.Read(cursor.reader, run.frame_buffer.get()) != 0) return Status::SilentFailure();

    mkvmuxer::Frame muxer_frame;
    if (!muxer_frame.Init(run.frame_buffer.get(), static_cast<uint64_t>(frame.len)))
      return Status::SilentFailure();
    muxer_frame.set_track_number(cursor.output_track);
    if (block.GetDiscardPadding() != 0) muxer_frame.set_discard_padding(block.GetDiscardPadding());
    muxer_frame.set_timestamp(static_cast<uint64_t>(time));
    muxer_frame.set_is_key(block.IsKey());
    StartClusterIfFirstFrameIsAudio(cursor, frame_handed, run);
    if (!run.muxer_segment->AddGenericFrame(&muxer_frame))
      return Status::Failure("\n Could not add frame.\n");
  }
  return Status::Ok();
}

// Copies the cursor's block when it belongs to the chosen track, then moves
// the cursor on, into the next cluster when this one is used up.
Status ServeBlock(BlockCursor& cursor, bool& frame_handed, RunState& run) {
  const mkvparser::Block* const block = cursor.entry->GetBlock();
  if (block->GetTrackNumber() == cursor.match) {
    const Status copied = CopyFrames(*block, cursor, frame_handed, run);
    if (!copied.ok()) return copied;
  }
  if (cursor.cluster->GetNext(cursor.entry, cursor.entry) != 0) {
    cursor.entry = nullptr;
    return Status::Failure(cursor.next_block_message);
  }
  if (cursor.entry != nullptr && !cursor.entry->EOS()) return Status::Ok();
  cursor.segment_cluster = cursor.segment->GetNext(cursor.segment_cluster);
  return PlaceCursor(cursor);
}

long long NextBlockTime(const BlockCursor& cursor) {
  return cursor.entry->GetBlock()->GetTime(cursor.cluster.get());
}

}  // namespace

Status CopyInterleavedBlocks(RunState& run) {
  BlockCursor video{false, run.video_segment.get(), &run.video_reader, run.video_match,
                    run.video_output_track,
                    "\n Could not get video first block of cluster.\n",
                    "\n Could not get next video block of cluster.\n"};
  BlockCursor audio{true, run.audio_segment.get(), &run.audio_reader, run.audio_match,
                    run.audio_output_track,
                    "\n Could not get audio first block of cluster.\n",
                    "\n Could not get next audio block of cluster.\n"};

  video.segment_cluster = video.segment->GetFirst();
  audio.segment_cluster = audio.segment->GetFirst();
  Status placed = PlaceCursor(video);
  if (!placed.ok()) return placed;
  placed = PlaceCursor(audio);
  if (!placed.ok()) return placed;

  bool frame_handed = false;
  while (video.entry != nullptr || audio.entry != nullptr) {
    const bool serve_audio =
        video.entry == nullptr || (audio.entry != nullptr && NextBlockTime(video) > NextBlockTime(audio));
    const Status served = ServeBlock(serve_audio ? audio : video, frame_handed, run);
    if (!served.ok()) return served;
  }
  return Status::Ok();
}

}  // namespace trackjoin
