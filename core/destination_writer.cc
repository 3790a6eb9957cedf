/*
 * Gathers the muxer's small writes into one buffer and passes them to the destination in larger
 * runs. The buffer holds a single contiguous run that ends at position_, so a seek flushes it
 * first. A failed write or allocation sets failed_, after which every call is refused.
 */
#include "destination_writer.h"

#include <cstring>
#include <new>

namespace trackjoin {

namespace {

constexpr size_t kBufferCapacity = 1024 * 1024;

}  // namespace

bool DestinationWriter::Finish() {
  const bool flushed = Flush();
  buffer_.reset();
  failed_ = true;  // nothing more may be written
  return flushed;
}

mkvmuxer::int32 DestinationWriter::Write(const void* buf, mkvmuxer::uint32 len) {
  if (failed_) return -1;
  if (len == 0) return 0;
  if (buf == nullptr) return -1;
  const auto* data = static_cast<const unsigned char*>(buf);
  // With 1,000,000 bytes buffered, 100,000 more would pass 1,048,576, so the buffer is flushed
  // first. A write of full capacity or more thus finds it empty and can go straight out in order.
  if (buffered_ + len > kBufferCapacity) {
    if (!Flush()) return -1;
  }
  if (len >= kBufferCapacity) {
    if (!WriteAt(data, len, position_)) return -1;
  } else {
    if (!buffer_) {
      buffer_.reset(new (std::nothrow) unsigned char[kBufferCapacity]);
      if (!buffer_) {
        failed_ = true;
        return -1;
      }
    }
    std::memcpy(buffer_.get() + buffered_, data, len);
    buffered_ += len;
  }
  position_ += len;
  return 0;
}

mkvmuxer::int32 DestinationWriter::Position(mkvmuxer::int64 position) {
  if (failed_ || position < 0) return -1;
  if (!Flush()) return -1;
  position_ = position;
  return 0;
}

bool DestinationWriter::Flush() {
  if (failed_) return false;
  if (buffered_ == 0) return true;
  // position_ already counts the buffered bytes: at 5000 with 2000 buffered, they belong at 3000.
  const int64_t start = position_ - static_cast<int64_t>(buffered_);
  if (!WriteAt(buffer_.get(), buffered_, start)) return false;
  buffered_ = 0;
  return true;
}

bool DestinationWriter::WriteAt(const unsigned char* data, size_t length, int64_t offset) {
  const Status written = destination_.WriteAt(offset, data, length);
  if (!written.ok()) {
    failed_ = true;
    write_failure_ = written;
    return false;
  }
  return true;
}

}  // namespace trackjoin
