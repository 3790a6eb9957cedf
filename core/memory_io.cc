/*
 * Both sources read through one bounds-checked copy, the growing one limited to what it holds so
 * far; the destination gathers writes in a string until the commit.
 */
#include "memory_io.h"

#include <cstring>
#include <utility>

namespace trackjoin {

namespace {

// Copies data[position, position + length) into |buffer|, if that range is
// within data[0, size).
bool CopyRange(const unsigned char* data, size_t size, long long position, long length, unsigned char* buffer) {
  // Subtracting only once position is known to be within size cannot wrap, while position + length
  // could overflow.
  if (position < 0 || length < 0 || static_cast<unsigned long long>(position) > size ||
      static_cast<unsigned long long>(length) > size - static_cast<size_t>(position))
    return false;
  if (length > 0) std::memcpy(buffer, data + position, static_cast<size_t>(length));
  return true;
}

}  // namespace

bool MemorySource::ReadAt(long long position, long length, unsigned char* buffer) {
  return CopyRange(data_, size_, position, length, buffer);
}

bool GrowingMemorySource::AwaitGrowth() {
  if (held_ == size_) return false;
  // Comparing with what is left keeps held_ from passing size_: 10 bytes in chunks of 4 give 4, 8,
  // 10.
  held_ = size_ - held_ > chunk_ ? held_ + chunk_ : size_;
  return true;
}

bool GrowingMemorySource::ReadAt(long long position, long length, unsigned char* buffer) {
  return CopyRange(data_, held_, position, length, buffer);
}

Status MemoryDestination::WriteAt(long long position, const unsigned char* data, size_t length) {
  if (position < 0) return Status::SilentFailure(StatusCode::kOutputFailed);
  const size_t start = static_cast<size_t>(position);
  // A write starting past the end leaves zero bytes in the gap; an earlier one overwrites in
  // place.
  if (written_.size() < start + length) written_.resize(start + length);
  written_.replace(start, length, reinterpret_cast<const char*>(data), length);
  return Status::Ok();
}

Status MemoryDestination::Commit() {
  committed_ = std::move(written_);
  // A moved-from string's content is unspecified, so it is emptied explicitly.
  written_.clear();
  return Status::Ok();
}

}  // namespace trackjoin
