/*
 * Gives the test process a private mount table and records what is mounted there, so that the
 * destructor can take it down in reverse. The first failure is kept in error_, after which every
 * later mount request is refused without a system call.
 */
#include "support/mounts.h"

#include <errno.h>
#include <sched.h>
#include <sys/mount.h>

#include <cstring>

namespace support {

PrivateMounts::PrivateMounts() {
  // A new namespace inherits shared propagation, so unshare alone would still let mounts reach the
  // outside; the recursive MS_PRIVATE cuts that.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    error_ = std::string("no mount namespace of its own: ") + std::strerror(errno);
}

PrivateMounts::~PrivateMounts() {
  for (auto mount = mounted_.rbegin(); mount != mounted_.rend(); ++mount) ::umount2(mount->c_str(), MNT_DETACH);
}

bool PrivateMounts::Bind(const std::string& from, const std::string& onto) {
  return Mounted(usable() && ::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == 0, onto);
}

bool PrivateMounts::Tmpfs(const std::string& onto, long long bytes) {
  const std::string options = "size=" + std::to_string(bytes);
  return Mounted(usable() && ::mount("tmpfs", onto.c_str(), "tmpfs", 0, options.c_str()) == 0, onto);
}

bool PrivateMounts::Mounted(bool done, const std::string& onto) {
  if (done) {
    mounted_.push_back(onto);
  } else if (usable()) {
    error_ = "cannot mount on " + onto + ": " + std::strerror(errno);
  }
  return done;
}

}  // namespace support
