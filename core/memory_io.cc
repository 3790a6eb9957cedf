#include "memory_io.h"

#include <cstring>
#include <utility>

namespace trackjoin {

bool MemorySource::ReadAt(long long position, long length, unsigned char* buffer) {
  if (position < 0 || length < 0 || static_cast<unsigned long long>(position) > size_ ||
      static_cast<unsigned long long>(length) > size_ - static_cast<size_t>(position))
    return false;
  if (length > 0) std::memcpy(buffer, data_ + position, static_cast<size_t>(length));
  return true;
}

bool GrowingMemorySource::AwaitGrowth() {
  if (held_ == size_) return false;
  held_ = size_ - held_ > chunk_ ? held_ + chunk_ : size_;
  return true;
}

bool GrowingMemorySource::ReadAt(long long position, long length, unsigned char* buffer) {
  if (position < 0 || length < 0 || static_cast<unsigned long long>(position) > held_ ||
      static_cast<unsigned long long>(length) > held_ - static_cast<size_t>(position))
    return false;
  if (length > 0) std::memcpy(buffer, data_ + position, static_cast<size_t>(length));
  return true;
}

Status MemoryDestination::WriteAt(long long position, const unsigned char* data, size_t length) {
  if (position < 0) return Status::SilentFailure(StatusCode::kOutputFailed);
  const size_t start = static_cast<size_t>(position);
  if (written_.size() < start + length) written_.resize(start + length);
  written_.replace(start, length, reinterpret_cast<const char*>(data), length);
  return Status::Ok();
}

Status MemoryDestination::Commit() {
  committed_ = std::move(written_);
  written_.clear();
  return Status::Ok();
}

}  // namespace trackjoin
