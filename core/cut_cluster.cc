#include "cut_cluster.h"

#include <algorithm>

#include "common/webmids.h"

namespace trackjoin {

namespace {

// Where the loader stopped looking: the end of its last cluster, or, when it
// kept none, the end of the headers that come before every cluster.
long long EndOfLoadedPart(const mkvparser::Segment& segment) {
  const mkvparser::Cluster* const last = segment.GetLast();
  if (last == nullptr || last->EOS()) {
    const mkvparser::SegmentInfo* const info = segment.GetInfo();
    const mkvparser::Tracks* const tracks = segment.GetTracks();
    return std::max(info->m_element_start + info->m_element_size, tracks->m_element_start + tracks->m_element_size);
  }
  // The loader sizes a known-size cluster only when it is loaded; this reads
  // just its header.
  long long pos = 0;
  long length = 0;
  if (last->Load(pos, length) < 0 || last->GetElementSize() <= 0) return -1;
  return last->m_element_start + last->GetElementSize();
}

}  // namespace

long long FindCutCluster(const mkvparser::Segment& segment) {
  mkvparser::IMkvReader* const reader = segment.m_pReader;
  long long total = 0;
  long long available = 0;
  if (reader->Length(&total, &available) != 0) return -1;
  // A segment of known size that the file holds whole was not cut.
  if (segment.m_size >= 0 && segment.m_start + segment.m_size <= total) return -1;

  long long pos = EndOfLoadedPart(segment);
  if (pos < 0) return -1;
  // Whole elements after it (clusters without blocks, Cues, Void) are
  // stepped over; the first one that runs past the end is the cut one.
  while (pos < total) {
    const long long element_start = pos;
    long long id = 0;
    long long size = 0;
    if (mkvparser::ParseElementHeader(reader, pos, total, id, size) != 0) return -1;
    if (size > total - pos) return id == libwebm::kMkvCluster ? element_start - segment.m_start : -1;
    pos += size;
  }
  return -1;
}

}  // namespace trackjoin
