#include "copy_blocks.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "block_cursor.h"
#include "lace_header.h"
#include "muxer_hand_over.h"
#include "unexposed_elements.h"

namespace trackjoin {

namespace {

// Makes |buffer| hold at least |needed| bytes. It grows to exactly that size
// and never shrinks.
bool Reserve(std::unique_ptr<unsigned char[]>& buffer, int32_t& size, long long needed) {
  if (needed <= size) return true;
  if (needed > INT32_MAX) return false;
  buffer.reset();
  size = 0;
  buffer.reset(new (std::nothrow) unsigned char[static_cast<size_t>(needed)]);
  if (!buffer) return false;
  size = static_cast<int32_t>(needed);
  return true;
}

// Made only when a frame fails: the frame copy's loop builds no message.
Status FrameRefused() { return Status::Failure(StatusCode::kFrameRefused, "\n Could not add frame.\n"); }
// A frame whose bytes cannot be read (a source cut while it is read) fails
// without a message.
Status FrameUnreadable() { return Status::SilentFailure(StatusCode::kFrameUnreadable); }

Status CopyBlock(const mkvparser::BlockEntry& entry, BlockCursor& cursor, HandOver& hand_over, JoinState& run) {
  const mkvparser::Block& block = *entry.GetBlock();
  long long time = 0;
  if (!BlockTime(cursor, time)) return cursor.time_out_of_range;
  // The muxer takes unsigned timestamps: a negative time would come out as a
  // frame some 584 years in, or be dropped without a word.
  if (time < 0) return FrameRefused();

  // A laced block goes to the muxer whole, laced as the source laced it: a
  // reader then times its frames as it times the source's (from
  // DefaultDuration, or from the codec's own frame durations), which the
  // block's one time cannot say for each frame. So its BlockAdditions and
  // DiscardPadding stay with the block they belong to.
  const bool laced = block.GetLacing() != mkvparser::Block::kLacingNone;
  SourceReader& reader = cursor.source.reader;
  const std::string& prefix = cursor.source.encoding.frame_prefix;
  const long long prefix_size = static_cast<long long>(prefix.size());
  const long long header_size = laced ? WriteLaceHeader(block, prefix_size, nullptr) : 0;
  long long length = header_size;
  for (int k = 0; k < block.GetFrameCount(); ++k) length += prefix_size + block.GetFrame(k).len;
  if (!Reserve(run.frame_buffer, run.frame_buffer_size, length)) return FrameUnreadable();
  unsigned char* out = run.frame_buffer.get();
  if (laced) out += WriteLaceHeader(block, prefix_size, out);
  for (int k = 0; k < block.GetFrameCount(); ++k) {
    const mkvparser::Block::Frame& frame = block.GetFrame(k);
    if (!prefix.empty()) std::memcpy(out, prefix.data(), prefix.size());
    if (frame.Read(&reader, out + prefix.size()) != 0) return FrameUnreadable();
    out += prefix_size + frame.len;
  }

  mkvmuxer::Frame muxer_frame;
  if (!muxer_frame.Init(run.frame_buffer.get(), static_cast<uint64_t>(length))) return FrameUnreadable();
  muxer_frame.set_lacing(static_cast<uint8_t>(block.GetLacing()));
  // A block group's BlockAdditions (the alpha plane of VP8 and VP9).
  BlockAddition addition;
  if (FindBlockAddition(entry, reader, addition)) {
    if (!Reserve(run.addition_buffer, run.addition_buffer_size, addition.length) ||
        reader.Read(addition.position, static_cast<long>(addition.length), run.addition_buffer.get()) != 0 ||
        !muxer_frame.AddAdditionalData(run.addition_buffer.get(), static_cast<uint64_t>(addition.length),
                                       addition.add_id))
      return FrameUnreadable();
  }
  muxer_frame.set_track_number(cursor.source.output_track);
  if (block.GetDiscardPadding() != 0) muxer_frame.set_discard_padding(block.GetDiscardPadding());
  muxer_frame.set_timestamp(static_cast<uint64_t>(time));
  muxer_frame.set_is_key(block.IsKey());
  // A frame that is not a key frame and goes in a block group (it has
  // BlockAdditions or DiscardPadding) must name the frame it refers to. The
  // muxer names the track's previous frame for the frames it writes at once,
  // but not for the audio frames it holds back, and later refuses those: so
  // the frame names it when handed over, the same for every frame.
  if (!block.IsKey() && !muxer_frame.CanBeSimpleBlock())
    muxer_frame.set_reference_block_timestamp(static_cast<int64_t>(cursor.last_frame_ns));
  BeforeHandOver(cursor.is_audio, time, length + static_cast<long long>(muxer_frame.additional_length()), hand_over,
                 run);
  if (!run.muxer_segment->AddGenericFrame(&muxer_frame)) {
    // The same message, but the destination's failure where it failed.
    return run.writer.Attributed(FrameRefused());
  }
  cursor.last_frame_ns = static_cast<uint64_t>(time);
  AfterHandOver(cursor.is_audio, time, hand_over, run);
  return Status::Ok();
}

// Copies the cursor's block when it belongs to the chosen track, then moves
// the cursor on, into the next cluster when this one is used up.
Status ServeBlock(BlockCursor& cursor, HandOver& hand_over, JoinState& run) {
  if (cursor.entry->GetBlock()->GetTrackNumber() == cursor.source.match) {
    const Status copied = CopyBlock(*cursor.entry, cursor, hand_over, run);
    if (!copied.ok()) return copied;
  }
  return AdvanceCursor(cursor);
}

// For the order only: a time that does not fit goes last, and fails when
// its block is copied.
long long NextBlockTime(const BlockCursor& cursor) {
  long long ns = 0;
  BlockTime(cursor, ns);
  return ns;
}

}  // namespace

Status CopyInterleavedBlocks(JoinState& run) {
  BlockCursor video = MakeCursor(run.video, /*is_audio=*/false);
  BlockCursor audio = MakeCursor(run.audio, /*is_audio=*/true);

  Status placed = StartCursor(video);
  if (!placed.ok()) return placed;
  placed = StartCursor(audio);
  if (!placed.ok()) return placed;

  HandOver hand_over = StartHandOver(run);
  while (video.entry != nullptr || audio.entry != nullptr) {
    const bool serve_audio =
        video.entry == nullptr || (audio.entry != nullptr && NextBlockTime(video) > NextBlockTime(audio));
    const Status served = ServeBlock(serve_audio ? audio : video, hand_over, run);
    if (!served.ok()) return served;
  }
  return Status::Ok();
}

}  // namespace trackjoin
