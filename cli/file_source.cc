/*
 * Keeps a source file and its facts from one successful open, and answers positioned reads from
 * it.
 */
#include "file_source.h"

namespace trackjoin {

Status FileSource::Open(const char* path) {
  if (path == nullptr || file_) return Status::SystemFailure(StatusCode::kSystemFailed, "no path");
  std::unique_ptr<File> file;
  FileFacts facts;
  const Status opened = env_.OpenForReading(path, &file, &facts);
  if (!opened.ok()) return opened;
  if (!facts.regular) return Status::SystemFailure(StatusCode::kSystemFailed, "not a regular file");
  // Set only now, so a refused open leaves the source closed and Open can be tried again.
  file_ = std::move(file);
  facts_ = facts;
  return Status::Ok();
}

bool FileSource::ReadAt(long long position, long length, unsigned char* buffer) {
  return file_ && file_->ReadAt(position, length, buffer).ok();
}

}  // namespace trackjoin
