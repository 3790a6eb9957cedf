// A source file: a regular file, opened read-only, read at any position.
#ifndef TRACKJOIN_FILE_SOURCE_H_
#define TRACKJOIN_FILE_SOURCE_H_

#include <memory>

#include "byte_io.h"
#include "env.h"

namespace trackjoin {

class FileSource : public ByteSource {
 public:
  explicit FileSource(Env& env) : env_(env) {}

  // Anything but a regular file (missing, unreadable, a folder, a FIFO, a
  // device) fails, without waiting, with the reason.
  Status Open(const char* path);
  const FileIdentity& identity() const { return facts_.identity; }

  // ByteSource
  long long Size() const override { return file_ ? facts_.size : -1; }
  bool ReadAt(long long position, long length, unsigned char* buffer) override;

 private:
  Env& env_;
  std::unique_ptr<File> file_;
  FileFacts facts_;
};

}  // namespace trackjoin

#endif  // TRACKJOIN_FILE_SOURCE_H_
