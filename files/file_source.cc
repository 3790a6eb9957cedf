/*
 * Reads a regular file at given positions; every read fails until Open has succeeded.
 */
#include "file_source.h"

namespace trackjoin {

bool FileSource::Open(const char* path) {
  if (path == nullptr || file_) return false;
  std::unique_ptr<File> file;
  FileFacts facts;
  if (!env_.OpenForReading(path, &file, &facts) || !facts.regular) return false;
  // Members are set only once both checks pass, so a failed Open can be retried.
  file_ = std::move(file);
  facts_ = facts;
  return true;
}

bool FileSource::ReadAt(long long position, long length, unsigned char* buffer) {
  return file_ && file_->ReadAt(position, length, buffer);
}

}  // namespace trackjoin
