// A source file: a regular file opened read-only, read with pread.
#ifndef TRACKJOIN_FILE_SOURCE_H_
#define TRACKJOIN_FILE_SOURCE_H_

#include <sys/types.h>

#include "byte_io.h"

namespace trackjoin {

// Device and inode: what makes two paths the same file.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

class FileSource : public ByteSource {
 public:
  FileSource() = default;
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Opens a regular file read-only. Anything else (missing, unreadable, a
  // directory, a FIFO, a device) fails, without blocking. Returns 0 on success.
  int Open(const char* path);
  const FileIdentity& identity() const { return identity_; }

  // ByteSource
  long long Size() const override { return size_; }
  bool ReadAt(long long position, long length, unsigned char* buffer) override;

 private:
  int fd_ = -1;
  long long size_ = -1;
  FileIdentity identity_;
};

}  // namespace trackjoin

#endif  // TRACKJOIN_FILE_SOURCE_H_
