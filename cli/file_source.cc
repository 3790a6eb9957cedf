#include "file_source.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trackjoin {

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

int FileSource::Open(const char* path) {
  if (path == nullptr || fd_ >= 0) return -1;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the file
  // type is known only after the open.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  fd_ = fd;
  size_ = info.st_size;
  identity_.device = info.st_dev;
  identity_.inode = info.st_ino;
  return 0;
}

bool FileSource::ReadAt(long long position, long length, unsigned char* buffer) {
  if (fd_ < 0) return false;
  long done = 0;
  while (done < length) {
    const ssize_t got = ::pread(fd_, buffer + done, static_cast<size_t>(length - done), position + done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // an error, or the file shrank under us
    done += static_cast<long>(got);
  }
  return true;
}

}  // namespace trackjoin
