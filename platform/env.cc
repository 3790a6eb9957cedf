/*
 * Copies a file piece by piece through one heap buffer, stopping at the first failed read or
 * write.
 */
#include "env.h"

#include <algorithm>
#include <memory>
#include <new>

namespace trackjoin {

namespace {

constexpr long long kCopyStep = 1 << 20;

}  // namespace

Status Env::CopyBytes(File& from, File& to, long long size) {
  // A size of 0 still gets one byte, and 10 bytes get 10.
  const long long buffer_size = std::min(std::max(size, 1LL), kCopyStep);
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[static_cast<size_t>(buffer_size)]);
  if (!buffer) return Status::SystemFailure(StatusCode::kSystemFailed, "no memory for the copy");
  for (long long copied = 0; copied < size;) {
    const long step = static_cast<long>(std::min(size - copied, buffer_size));
    const Status read = from.ReadAt(copied, step, buffer.get());
    if (!read.ok()) return read;
    const Status written = to.WriteAt(copied, buffer.get(), static_cast<size_t>(step));
    if (!written.ok()) return written;
    // Adding the full step is right because ReadAt and WriteAt fail rather than move fewer bytes.
    copied += step;
  }
  return Status::Ok();
}

}  // namespace trackjoin
