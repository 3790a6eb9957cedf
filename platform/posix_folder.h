// A folder of the POSIX Env: a descriptor (O_PATH on Linux), for the *at
// calls, which env_posix.cc makes files in and interruptions_posix.cc
// removes one from.
#ifndef TRACKJOIN_POSIX_FOLDER_H_
#define TRACKJOIN_POSIX_FOLDER_H_

#include <unistd.h>

#include "env.h"

namespace trackjoin {

class PosixFolder : public Folder {
 public:
  explicit PosixFolder(int fd) : fd_(fd) {}
  ~PosixFolder() override { ::close(fd_); }
  PosixFolder(const PosixFolder&) = delete;
  PosixFolder& operator=(const PosixFolder&) = delete;

  static int FdOf(const Folder& folder) { return static_cast<const PosixFolder&>(folder).fd_; }

 private:
  const int fd_;
};

}  // namespace trackjoin

#endif  // TRACKJOIN_POSIX_FOLDER_H_
