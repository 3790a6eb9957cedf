#include "copy_blocks.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "unexposed_elements.h"

namespace trackjoin {

namespace {

// Where one source's walk stands. A null entry means the source is exhausted.
//
// The segment's own cluster objects keep every block entry they have parsed
// until the segment goes, about 150 bytes a block: an hour of video and audio
// would hold some 40 MiB. So the walk follows the segment's clusters for their
// order only, and reads the blocks of each through a twin of it, made for the
// purpose and freed when the walk moves on.
//
// A source cut short ends at the cut: at the first entry that reaches past
// the end of the file, or where a parse wants bytes beyond it. After the
// segment's last cluster comes the cluster that the cut falls in, if the
// loader left it out; wherever its parse stops, the source simply ends.
struct BlockCursor {
  JoinedSource& source;
  bool is_audio;
  long long timecode_scale;  // the source's
  Status first_block_failure;
  Status next_block_failure;
  Status time_out_of_range;
  Status load_failure;
  bool cut_cluster_taken = false;
  const mkvparser::Cluster* segment_cluster = nullptr;
  std::unique_ptr<mkvparser::Cluster> cluster = nullptr;
  bool in_cut_cluster = false;
  const mkvparser::BlockEntry* entry = nullptr;
  // The time of the last frame handed over from this source, 0 before the
  // first: what a frame that needs a block group refers to.
  uint64_t last_frame_ns = 0;
};

void MarkExhausted(BlockCursor& cursor) {
  cursor.entry = nullptr;
  cursor.cluster.reset();
}

// Where |entry| ends in the file: its block group's end, or its block's.
long long EntryEnd(const mkvparser::BlockEntry& entry) {
  if (entry.GetKind() == mkvparser::BlockEntry::kBlockGroup) {
    const auto& group = static_cast<const mkvparser::BlockGroup&>(entry);
    return group.m_payload_start + group.m_payload_size;
  }
  const mkvparser::Block* const block = entry.GetBlock();
  return block->m_start + block->m_size;
}

// The first entry that the end of the file reaches ends the source: its
// frames are not whole. The parser gives an entry once its header is there,
// so for a growing source this waits for the rest of it.
void StopAtCut(BlockCursor& cursor) {
  if (cursor.entry == nullptr || cursor.entry->EOS()) return;
  for (;;) {
    long long available = 0;
    if (cursor.source.reader.Length(nullptr, &available) != 0) break;
    if (EntryEnd(*cursor.entry) <= available) return;
    if (!cursor.source.reader.AwaitGrowth()) break;
  }
  MarkExhausted(cursor);
}

// Whether a failed parse just met the end of a cut file. The reader has the
// whole file (a growing one was waited for), so wanting more bytes means the
// file ends there; in the cluster the cut falls in, any failure does.
bool MetTheCut(const BlockCursor& cursor, long status) {
  return cursor.in_cut_cluster || status == mkvparser::E_BUFFER_NOT_FULL;
}

// Moves the walk to the segment's cluster after |previous| (its first when
// null), loading clusters until there is one or the loader is done: a whole
// source's are all loaded, a growing one's only as far as the walk needs.
Status NextSegmentCluster(BlockCursor& cursor, const mkvparser::Cluster* previous) {
  mkvparser::Segment& segment = *cursor.source.segment;
  ClusterLoader& loader = *cursor.source.loader;
  while (!loader.done() && (previous == nullptr ? segment.GetCount() == 0 : previous == segment.GetLast())) {
    if (loader.LoadNext() < 0) return cursor.load_failure;
  }
  cursor.segment_cluster = previous == nullptr ? segment.GetFirst() : segment.GetNext(previous);
  return Status::Ok();
}

// Points the cursor at the first entry of its next cluster, or marks the
// source exhausted when there is no cluster left.
Status PlaceCursor(BlockCursor& cursor) {
  MarkExhausted(cursor);
  mkvparser::Segment* const segment = cursor.source.segment.get();
  const ClusterLoader& loader = *cursor.source.loader;
  if (cursor.segment_cluster != nullptr && !cursor.segment_cluster->EOS()) {
    cursor.cluster.reset(
        mkvparser::Cluster::Create(segment, cursor.segment_cluster->GetIndex(), cursor.segment_cluster->GetPosition()));
  } else if (!cursor.cut_cluster_taken && loader.cut_cluster() >= 0) {
    cursor.cluster.reset(
        mkvparser::Cluster::Create(segment, static_cast<long>(segment->GetCount()), loader.cut_cluster()));
    cursor.in_cut_cluster = true;
    cursor.cut_cluster_taken = true;
  } else {
    return Status::Ok();
  }
  if (!cursor.cluster) return cursor.first_block_failure;
  const long status = static_cast<long>(
      ParseAsBytesArrive(cursor.source.reader, false, [&] { return cursor.cluster->GetFirst(cursor.entry); }));
  if (status != 0) {
    MarkExhausted(cursor);
    if (MetTheCut(cursor, status)) return Status::Ok();
    return cursor.first_block_failure;
  }
  StopAtCut(cursor);
  return Status::Ok();
}

// The time of the cursor's block in nanoseconds: its cluster's Timecode plus
// its own relative time, in ticks of the source's TimecodeScale. Computed
// here with checked arithmetic, as the parser's Block::GetTime gives -1 alike
// for a negative time and for one too large for 64 bits. A negative time
// comes out as -1; one too large makes this false, with |ns| at LLONG_MAX,
// later than every time that fits.
bool BlockTime(const BlockCursor& cursor, long long& ns) {
  long long ticks = 0;
  if (__builtin_add_overflow(cursor.cluster->GetTimeCode(), cursor.entry->GetBlock()->GetTimeCode(nullptr), &ticks) ||
      (ticks >= 0 && __builtin_mul_overflow(ticks, cursor.timecode_scale, &ns))) {
    ns = LLONG_MAX;
    return false;
  }
  if (ticks < 0) ns = -1;
  return true;
}

// How the frames handed to the muxer so far bear on the frames it holds.
struct HandOver {
  long long longest_cluster_ns = 0;  // 32,767 ticks of the destination's TimecodeScale
  bool frame_handed = false;
  long long reported_ns = -1;  // the last time told to the join's progress
  long long video_ns = -1;     // the time of the last frame handed over of each source
  long long audio_ns = -1;
  long audio_frames_held = 0;
  long long audio_bytes_held = 0;
  long long held_since_ns = 0;
};

// While a video track exists, the muxer holds each audio frame (a whole
// block, when laced) back, a copy of it, until a video frame or a new cluster
// lets it go, and it starts a cluster at least every 32,767 ticks of the
// TimecodeScale (32.8 s at the usual 1 ms): in that time a real recording
// gives it some 1,600 Opus frames, 13,000 of the shortest (2.5 ms). A source
// of tiny blocks can pack millions into it, so past this many a cluster is
// started on purpose, which writes them out. Likewise past this many bytes:
// a header stripping puts its bytes back in front of every frame, so a small
// source can give far more than it holds (128 kb/s of Opus: 0.5 MB a span).
constexpr long kMostAudioFramesHeld = 16384;
constexpr long long kMostAudioBytesHeld = 8 << 20;
constexpr long long kLongestClusterTicks = 32767;
constexpr long long kProgressStepNs = 100000000;

// Called before each frame is handed over, with its time and size. If no
// video frame ever comes to open the first cluster, finalization would fail
// with the audio still held, so an audio frame that comes first starts the
// first cluster itself. Without a video track the muxer holds nothing back.
void BeforeHandOver(const BlockCursor& cursor, long long time, long long bytes, HandOver& hand_over, JoinState& run) {
  const bool first = !hand_over.frame_handed;
  hand_over.frame_handed = true;
  const auto start_count = [&] {
    hand_over.audio_frames_held = 0;
    hand_over.audio_bytes_held = 0;
    hand_over.held_since_ns = time;
  };
  if (!cursor.is_audio || first) {
    if (first && cursor.is_audio) run.muxer_segment->ForceNewClusterOnNextFrame();
    start_count();
    return;
  }
  if (run.video.output_track == 0) return;
  // Counted over the longest span of one cluster, so that the muxer's own new
  // clusters (which let the held frames go too) never add up to the limit.
  if (time - hand_over.held_since_ns > hand_over.longest_cluster_ns) start_count();
  hand_over.audio_bytes_held += bytes;
  if (++hand_over.audio_frames_held > kMostAudioFramesHeld || hand_over.audio_bytes_held > kMostAudioBytesHeld) {
    run.muxer_segment->ForceNewClusterOnNextFrame();
    start_count();
  }
}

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

// The lace sizes of |block|'s frames, each |prefix| bytes longer than
// stored, in the block's own lacing, from the frame count on: written to
// |out| when it is not null. Returns their byte count.
long long WriteLaceHeader(const mkvparser::Block& block, long long prefix, unsigned char* out) {
  const int count = block.GetFrameCount();
  long long written = 0;
  const auto put = [&](unsigned char byte) {
    if (out != nullptr) out[written] = byte;
    ++written;
  };
  // An EBML number of |length| bytes: its length marker, then |value|.
  const auto put_number = [&](unsigned long long value, int length) {
    value |= 1ULL << (7 * length);
    for (int i = length - 1; i >= 0; --i) put(static_cast<unsigned char>(value >> (8 * i)));
  };
  put(static_cast<unsigned char>(count - 1));
  switch (block.GetLacing()) {
    case mkvparser::Block::kLacingXiph:
      // Every size but the last, as a run of 255s and the rest.
      for (int k = 0; k + 1 < count; ++k) {
        long long size = prefix + block.GetFrame(k).len;
        for (; size >= 255; size -= 255) put(255);
        put(static_cast<unsigned char>(size));
      }
      break;
    case mkvparser::Block::kLacingEbml: {
      // The first size, then each later one but the last as its difference
      // from the one before, a signed EBML number: biased by half its range.
      // The shortest length is used; its all-ones value is reserved.
      long long previous = prefix + block.GetFrame(0).len;
      int length = 1;
      while ((1LL << (7 * length)) - 1 <= previous) ++length;
      put_number(static_cast<unsigned long long>(previous), length);
      for (int k = 1; k + 1 < count; ++k) {
        const long long size = prefix + block.GetFrame(k).len;
        const long long difference = size - previous;
        length = 1;
        while ((1LL << (7 * length - 1)) - 1 < (difference < 0 ? -difference : difference)) ++length;
        put_number(static_cast<unsigned long long>(difference + (1LL << (7 * length - 1)) - 1), length);
        previous = size;
      }
      break;
    }
    default:  // fixed-size lacing: the count alone
      break;
  }
  return written;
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
  BeforeHandOver(cursor, time, length + static_cast<long long>(muxer_frame.additional_length()), hand_over, run);
  if (!run.muxer_segment->AddGenericFrame(&muxer_frame)) {
    // The same message, but the destination's failure where it failed.
    return run.writer.Attributed(FrameRefused());
  }
  cursor.last_frame_ns = static_cast<uint64_t>(time);
  (cursor.is_audio ? hand_over.audio_ns : hand_over.video_ns) = time;
  if (run.progress != nullptr && (hand_over.reported_ns < 0 || time - hand_over.reported_ns >= kProgressStepNs)) {
    hand_over.reported_ns = time;
    run.progress->JoinedUntil(time, hand_over.video_ns, hand_over.audio_ns);
  }
  return Status::Ok();
}

// Copies the cursor's block when it belongs to the chosen track, then moves
// the cursor on, into the next cluster when this one is used up.
Status ServeBlock(BlockCursor& cursor, HandOver& hand_over, JoinState& run) {
  if (cursor.entry->GetBlock()->GetTrackNumber() == cursor.source.match) {
    const Status copied = CopyBlock(*cursor.entry, cursor, hand_over, run);
    if (!copied.ok()) return copied;
  }
  const long served = cursor.entry->GetIndex();
  const mkvparser::BlockEntry* const current = cursor.entry;
  const long status = static_cast<long>(
      ParseAsBytesArrive(cursor.source.reader, false, [&] { return cursor.cluster->GetNext(current, cursor.entry); }));
  if (status != 0) {
    MarkExhausted(cursor);
    if (MetTheCut(cursor, status)) return Status::Ok();
    return cursor.next_block_failure;
  }
  // A cluster may hold millions of tiny blocks: each is let go once passed.
  cursor.cluster->ReleaseEntry(served);
  if (cursor.entry != nullptr && !cursor.entry->EOS()) {
    StopAtCut(cursor);
    return Status::Ok();
  }
  if (cursor.in_cut_cluster) {
    MarkExhausted(cursor);
    return Status::Ok();
  }
  const Status moved = NextSegmentCluster(cursor, cursor.segment_cluster);
  if (!moved.ok()) return moved;
  return PlaceCursor(cursor);
}

// For the order only: a time that does not fit goes last, and fails when
// its block is copied.
long long NextBlockTime(const BlockCursor& cursor) {
  long long ns = 0;
  BlockTime(cursor, ns);
  return ns;
}

// The cursor of one source, before its first cluster. |is_audio| says which
// source it is, for its messages and the code of a damaged source.
BlockCursor MakeCursor(JoinedSource& source, bool is_audio) {
  const std::string name = is_audio ? "Audio" : "Video";  // at the start of a message
  const std::string word = is_audio ? "audio" : "video";  // inside one
  const StatusCode damaged = is_audio ? StatusCode::kAudioDamaged : StatusCode::kVideoDamaged;
  return BlockCursor{
      source,
      is_audio,
      source.segment->GetInfo()->GetTimeCodeScale(),
      Status::Failure(damaged, "\n Could not get " + word + " first block of cluster.\n"),
      Status::Failure(damaged, "\n Could not get next " + word + " block of cluster.\n"),
      Status::Failure(StatusCode::kTimeOutOfRange, "\n " + name + " source block time is too large to be written.\n"),
      Status::Failure(damaged, "\n " + name + " source file Segment::Load() failed.")};
}

Status StartCursor(BlockCursor& cursor) {
  const Status moved = NextSegmentCluster(cursor, nullptr);
  if (!moved.ok()) return moved;
  return PlaceCursor(cursor);
}

}  // namespace

Status CopyInterleavedBlocks(JoinState& run) {
  BlockCursor video = MakeCursor(run.video, /*is_audio=*/false);
  BlockCursor audio = MakeCursor(run.audio, /*is_audio=*/true);

  Status placed = StartCursor(video);
  if (!placed.ok()) return placed;
  placed = StartCursor(audio);
  if (!placed.ok()) return placed;

  HandOver hand_over;
  // A span beyond 64 bits of nanoseconds is longer than any time.
  if (__builtin_mul_overflow(kLongestClusterTicks, run.muxer_segment->GetSegmentInfo()->timecode_scale(),
                             &hand_over.longest_cluster_ns))
    hand_over.longest_cluster_ns = LLONG_MAX;
  while (video.entry != nullptr || audio.entry != nullptr) {
    const bool serve_audio =
        video.entry == nullptr || (audio.entry != nullptr && NextBlockTime(video) > NextBlockTime(audio));
    const Status served = ServeBlock(serve_audio ? audio : video, hand_over, run);
    if (!served.ok()) return served;
  }
  return Status::Ok();
}

}  // namespace trackjoin
