#include "destination_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

namespace trackjoin {

namespace {

constexpr size_t kBufferCapacity = 1024 * 1024;

}  // namespace

DestinationWriter::~DestinationWriter() {
  // A run that failed still leaves what was written on disk, closed.
  if (fd_ >= 0) Close();
}

bool DestinationWriter::Open(const char* path, const FileIdentity& video_source,
                             const FileIdentity& audio_source) {
  if (path == nullptr || fd_ >= 0) return false;
  // No O_TRUNC: the file may be one of the sources, which must stay intact.
  // O_NONBLOCK keeps the open of a FIFO without a reader from waiting.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat info;
  FileIdentity identity;
  bool usable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (usable) {
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    usable = !(identity == video_source) && !(identity == audio_source);
  }
  // Another run writing the same destination holds this lock: the file is
  // refused before anything is truncated, and that run's file stays whole.
  // The lock goes with the descriptor when the file is closed.
  if (usable) usable = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  // Truncating a file that is already empty is skipped: on ext4 a truncation
  // to 0 makes the close write back the whole new file before it returns.
  if (usable && info.st_size != 0) usable = ::ftruncate(fd, 0) == 0;
  if (usable) {
    buffer_.reset(new (std::nothrow) unsigned char[kBufferCapacity]);
    usable = buffer_ != nullptr;
  }
  if (!usable) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  failed_ = false;
  position_ = 0;
  buffered_ = 0;
  return true;
}

bool DestinationWriter::Close() {
  if (fd_ < 0) return false;
  const bool flushed = Flush();
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  buffer_.reset();
  if (!flushed || !closed) failed_ = true;
  return !failed_;
}

mkvmuxer::int32 DestinationWriter::Write(const void* buf, mkvmuxer::uint32 len) {
  if (fd_ < 0 || failed_) return -1;
  if (len == 0) return 0;
  if (buf == nullptr) return -1;
  const auto* data = static_cast<const unsigned char*>(buf);
  if (buffered_ + len > kBufferCapacity) {
    if (!Flush()) return -1;
  }
  if (len >= kBufferCapacity) {
    if (!WriteAt(data, len, position_)) return -1;
  } else {
    std::memcpy(buffer_.get() + buffered_, data, len);
    buffered_ += len;
  }
  position_ += len;
  return 0;
}

mkvmuxer::int32 DestinationWriter::Position(mkvmuxer::int64 position) {
  if (fd_ < 0 || failed_ || position < 0) return -1;
  if (!Flush()) return -1;
  position_ = position;
  return 0;
}

bool DestinationWriter::Flush() {
  if (failed_) return false;
  if (buffered_ == 0) return true;
  const int64_t start = position_ - static_cast<int64_t>(buffered_);
  if (!WriteAt(buffer_.get(), buffered_, start)) return false;
  buffered_ = 0;
  return true;
}

bool DestinationWriter::WriteAt(const unsigned char* data, size_t length, int64_t offset) {
  size_t done = 0;
  while (done < length) {
    const ssize_t put = ::pwrite(fd_, data + done, length - done, offset + static_cast<int64_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      failed_ = true;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace trackjoin
