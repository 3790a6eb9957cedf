// Mounts a test makes, in a mount namespace of the test's own: none is seen
// outside the test process or outlives it, even when the test crashes.
// Making them needs root (or CAP_SYS_ADMIN).
#ifndef TRACKJOIN_TESTS_SUPPORT_MOUNTS_H_
#define TRACKJOIN_TESTS_SUPPORT_MOUNTS_H_

#include <string>
#include <vector>

namespace support {

class PrivateMounts {
 public:
  // Moves this process (and the tools it starts after) into a new mount
  // namespace whose mounts propagate nowhere.
  PrivateMounts();
  // Unmounts what it mounted, last first.
  ~PrivateMounts();
  PrivateMounts(const PrivateMounts&) = delete;
  PrivateMounts& operator=(const PrivateMounts&) = delete;

  // False, with the reason in error(), when this process cannot mount.
  bool usable() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // Each returns false and sets error() on failure.
  bool Bind(const std::string& from, const std::string& onto);
  bool Tmpfs(const std::string& onto, long long bytes);

 private:
  bool Mounted(bool done, const std::string& onto);

  std::vector<std::string> mounted_;
  std::string error_;
};

}  // namespace support

#endif  // TRACKJOIN_TESTS_SUPPORT_MOUNTS_H_
