#include "unexposed_elements.h"

#include "common/webmids.h"

namespace trackjoin {

namespace {

// A byte range of the file: an element's payload.
struct Range {
  long long start = 0;
  long long stop = 0;
};

// Finds the first child |id| of |parent|. Every child header on the way must
// lie inside the parent and every child's payload must end inside it; an
// unknown size never does. False when the child is absent or the parent is
// malformed.
bool FindChild(mkvparser::IMkvReader& reader, const Range& parent, long long id, Range& child) {
  long long pos = parent.start;
  while (pos < parent.stop) {
    long long child_id = 0;
    long long size = 0;
    if (mkvparser::ParseElementHeader(&reader, pos, parent.stop, child_id, size) != 0) return false;
    if (size > parent.stop - pos) return false;
    if (child_id == id) {
      child = Range{pos, pos + size};
      return true;
    }
    pos += size;
  }
  return false;
}

// An unsigned integer element's value; false when it does not fit 63 bits.
bool ReadUnsigned(mkvparser::IMkvReader& reader, const Range& element, uint64_t& value) {
  const long long read = mkvparser::UnserializeUInt(&reader, element.start, element.stop - element.start);
  if (read < 0) return false;
  value = static_cast<uint64_t>(read);
  return true;
}

// The unsigned child |id| of |parent|; |absent| when it is not there or
// cannot be read.
uint64_t OptionalUnsigned(mkvparser::IMkvReader& reader, const Range& parent, long long id, uint64_t absent) {
  Range child;
  uint64_t value = 0;
  if (!FindChild(reader, parent, id, child) || !ReadUnsigned(reader, child, value)) return absent;
  return value;
}

}  // namespace

TrackEntryExtras ReadTrackEntryExtras(const mkvparser::Track& track) {
  TrackEntryExtras extras;
  mkvparser::IMkvReader& reader = *track.m_pSegment->m_pReader;
  const Range element{track.m_element_start, track.m_element_start + track.m_element_size};
  Range entry;
  if (!FindChild(reader, element, libwebm::kMkvTrackEntry, entry)) return extras;
  extras.max_block_addition_id = OptionalUnsigned(reader, entry, libwebm::kMkvMaxBlockAdditionID, 0);
  Range video;
  if (FindChild(reader, entry, libwebm::kMkvVideo, video))
    extras.alpha_mode = OptionalUnsigned(reader, video, libwebm::kMkvAlphaMode, 0);
  return extras;
}

bool FindBlockAddition(const mkvparser::BlockEntry& entry, mkvparser::IMkvReader& reader,
                       BlockAddition& addition) {
  if (entry.GetKind() != mkvparser::BlockEntry::kBlockGroup) return false;
  const auto& group = static_cast<const mkvparser::BlockGroup&>(entry);
  if (group.m_payload_start < 0 || group.m_payload_size < 0) return false;
  const Range payload{group.m_payload_start, group.m_payload_start + group.m_payload_size};
  Range additions;
  Range more;
  Range data;
  if (!FindChild(reader, payload, libwebm::kMkvBlockAdditions, additions)) return false;
  if (!FindChild(reader, additions, libwebm::kMkvBlockMore, more)) return false;
  if (!FindChild(reader, more, libwebm::kMkvBlockAdditional, data) || data.stop == data.start) return false;
  const uint64_t add_id = OptionalUnsigned(reader, more, libwebm::kMkvBlockAddID, 1);  // 1: BlockAddID's default
  if (add_id == 0) return false;
  addition = BlockAddition{data.start, data.stop - data.start, add_id};
  return true;
}

}  // namespace trackjoin
