#include "block_cursor.h"

#include <climits>
#include <string>

#include "source_reader.h"

namespace trackjoin {

namespace {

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

}  // namespace

bool BlockTime(const BlockCursor& cursor, long long& ns) {
  long long ticks = 0;
  if (__builtin_add_overflow(cursor.cluster->GetTimeCode(), cursor.entry->GetBlock()->GetTimeCode(nullptr), &ticks) ||
      (ticks >= 0 && (__builtin_mul_overflow(ticks, cursor.timecode_scale, &ns) ||
                      __builtin_add_overflow(ns, cursor.source.shift_ns, &ns)))) {
    ns = LLONG_MAX;
    return false;
  }
  if (ticks < 0) ns = -1;
  return true;
}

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

Status AdvanceCursor(BlockCursor& cursor) {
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

}  // namespace trackjoin
