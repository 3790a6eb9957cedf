#include "source_reader.h"

#include <cstring>
#include <new>

namespace trackjoin {

namespace {

// Reads that follow on from the window refill it with this much, so that the
// walk through a cluster's blocks and frames takes few reads of the source.
constexpr long kWindowCapacity = 256 * 1024;
// Reads that jump elsewhere (loading hops from cluster to cluster, reading a
// few bytes at each) refill only this much.
constexpr long kJumpRefill = 4 * 1024;
// Reads at least this long bypass the window.
constexpr long kDirectReadLength = 64 * 1024;

}  // namespace

void SourceReader::Release() {
  released_ = true;
  window_.reset();
  window_length_ = 0;
}

bool SourceReader::AwaitGrowth() {
  if (complete_ || released_) return false;
  const bool grew = source_.AwaitGrowth();
  size_ = source_.Size();
  complete_ = source_.Complete() || !grew;
  return true;
}

int SourceReader::Length(long long* total, long long* available) {
  if (released_ || size_ < 0) return -1;
  // Until a growing source is complete its length is not known.
  if (total != nullptr) *total = complete_ ? size_ : -1;
  if (available != nullptr) *available = size_;
  return 0;
}

int SourceReader::Read(long long pos, long len, unsigned char* buf) {
  // The parser reads element headers a byte or a few at a time: reads that
  // the window holds take the shortest path.
  const long long offset = pos - window_start_;
  if (offset >= 0 && len > 0 && offset <= window_length_ - len && buf != nullptr) {
    if (len == 1) {
      *buf = window_[static_cast<size_t>(offset)];
    } else {
      std::memcpy(buf, window_.get() + offset, static_cast<size_t>(len));
    }
    return 0;
  }
  if (released_ || pos < 0 || len < 0) return -1;
  // What a growing source does not hold yet is not an error: the parser,
  // told so by a positive status, asks for it again later.
  if (!complete_ && len > size_ - pos) return 1;
  if (pos > size_ || len > size_ - pos) return -1;
  if (len == 0) return 0;
  if (buf == nullptr) return -1;

  const long long window_end = window_start_ + window_length_;
  if (len >= kDirectReadLength) return source_.ReadAt(pos, len, buf) ? 0 : -1;

  if (!window_) {
    window_.reset(new (std::nothrow) unsigned char[kWindowCapacity]);
    if (!window_) return -1;
  }
  const bool follows_on = window_length_ > 0 && pos >= window_start_ && pos <= window_end + kJumpRefill;
  long long refill = follows_on ? kWindowCapacity : kJumpRefill;
  if (refill < len) refill = len;
  if (refill > size_ - pos) refill = size_ - pos;
  window_length_ = 0;
  if (!source_.ReadAt(pos, static_cast<long>(refill), window_.get())) return -1;
  window_start_ = pos;
  window_length_ = static_cast<long>(refill);
  std::memcpy(buf, window_.get(), static_cast<size_t>(len));
  return 0;
}

}  // namespace trackjoin
