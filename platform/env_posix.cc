// The files of a POSIX system, in plain POSIX calls, with Linux's fast paths
// where it has them: statx tells a mount point, O_PATH opens a folder that
// cannot be read, capabilities tell CAP_FOWNER, fallocate reserves room and
// sendfile copies inside the kernel. The portable build
// (TRACKJOIN_PORTABLE_POSIX) leaves them out on Linux too, the form macOS
// and the BSDs build, so that it is tested here.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__) && !defined(TRACKJOIN_PORTABLE_POSIX)
#define TRACKJOIN_LINUX_FAST_PATHS 1
#include <linux/capability.h>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "env.h"
#include "posix_folder.h"

namespace trackjoin {

namespace {

// As many as the kernel follows in one path.
constexpr int kMostLinksFollowed = 40;
#ifdef TRACKJOIN_LINUX_FAST_PATHS
// The most one sendfile call moves.
constexpr size_t kLargestCopyStep = size_t{1} << 30;
// A folder's descriptor names it, for the *at calls, without reading it.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The failure of the call that just failed, with errno's reason.
Status SystemError() { return Status::SystemFailure(StatusCode::kSystemFailed, std::strerror(errno)); }
Status SystemError(StatusCode code) { return Status::SystemFailure(code, std::strerror(errno)); }
// A step that the system did not fail but that did not do all it should.
Status ShortOf(const char* what) { return Status::SystemFailure(StatusCode::kSystemFailed, what); }

class PosixFile : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  Status ReadAt(long long position, long length, unsigned char* buffer) override {
    long done = 0;
    while (done < length) {
      const ssize_t got = ::pread(fd_, buffer + done, static_cast<size_t>(length - done), position + done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return SystemError();
      if (got == 0) return ShortOf("the file ends sooner");  // it shrank under us
      done += static_cast<long>(got);
    }
    return Status::Ok();
  }
  Status WriteAt(long long position, const unsigned char* data, size_t length) override {
    size_t done = 0;
    while (done < length) {
      const ssize_t put = ::pwrite(fd_, data + done, length - done, position + static_cast<long long>(done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return SystemError();
      if (put == 0) return ShortOf("nothing was written");
      done += static_cast<size_t>(put);
    }
    return Status::Ok();
  }
  Status Close() override {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return SystemError();
    return Status::Ok();
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

int FdOf(const Folder& folder) { return PosixFolder::FdOf(folder); }
int FdOf(const File& file) { return static_cast<const PosixFile&>(file).fd(); }

FileFacts FactsOf(const struct stat& info) {
  FileFacts facts;
  facts.regular = S_ISREG(info.st_mode);
  facts.identity.volume = info.st_dev;
  facts.identity.index = info.st_ino;
  facts.mode = info.st_mode & 07777;
  facts.size = info.st_size;
  return facts;
}

// Opens |path| with |flags| and O_NONBLOCK, which keeps the open of a FIFO
// from waiting (the file type is known only after the open).
Status OpenWithFacts(const char* path, int flags, std::unique_ptr<File>* file, FileFacts* facts) {
  const int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SystemError(errno == ENOENT ? StatusCode::kFileAbsent : StatusCode::kSystemFailed);
  file->reset(new PosixFile(fd));
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    const Status failed = SystemError();
    file->reset();
    return failed;
  }
  *facts = FactsOf(info);
  return Status::Ok();
}

// Opens the folder of path[0, length), relative to |base| (AT_FDCWD or a
// folder's descriptor), and sets |name| to its last name.
int OpenFolderOf(int base, const char* path, size_t length, std::string& name) {
  const std::string text(path, length);
  const size_t slash = text.rfind('/');
  name = slash == std::string::npos ? text : text.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
  return ::openat(base, folder.c_str(), kFolderFlags);
}

// Whether this process may replace another user's file in a sticky folder:
// CAP_FOWNER on Linux; elsewhere, root.
bool MayReplaceOthersFiles() {
#ifdef TRACKJOIN_LINUX_FAST_PATHS
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  return ::syscall(SYS_capget, &header, data) == 0 &&
         (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
#else
  return ::geteuid() == 0;
#endif
}

// The mount point is known through statx, on Linux only.
Status ReadReplacementFacts(int folder_fd, const std::string& name, ReplacementFacts* facts) {
  const uid_t us = ::geteuid();
#ifdef TRACKJOIN_LINUX_FAST_PATHS
  struct statx named;
  struct statx held;
  if (::statx(folder_fd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &named) != 0 ||
      ::statx(folder_fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &held) != 0)
    return SystemError();
  facts->mount_point =
      (named.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (named.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  facts->same_file_system = named.stx_dev_major == held.stx_dev_major && named.stx_dev_minor == held.stx_dev_minor;
  facts->sticky_folder = (held.stx_mode & S_ISVTX) != 0;
  facts->owned = named.stx_uid == us || held.stx_uid == us;
#else
  struct stat named;
  struct stat held;
  if (::fstatat(folder_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(folder_fd, &held) != 0)
    return SystemError();
  facts->same_file_system = named.st_dev == held.st_dev;
  facts->sticky_folder = (held.st_mode & S_ISVTX) != 0;
  facts->owned = named.st_uid == us || held.st_uid == us;
#endif
  facts->may_replace_others = MayReplaceOthersFiles();
  return Status::Ok();
}

class PosixEnv : public Env {
 public:
  Status OpenForReading(const char* path, std::unique_ptr<File>* file, FileFacts* facts) override {
    return OpenWithFacts(path, O_RDONLY, file, facts);
  }

  Status OpenExistingForWriting(const char* path, std::unique_ptr<File>* file, FileFacts* facts) override {
    const Status opened = OpenWithFacts(path, O_WRONLY, file, facts);
    if (!opened.ok()) return opened;
    // Another run replacing the same destination holds this lock until it
    // has replaced it: this run is refused. (With no destination yet there
    // is nothing to lock; each run then renames a whole file, the last one
    // stays.) A FIFO or a device is not locked: the policy refuses it.
    if (facts->regular && ::flock(FdOf(**file), LOCK_EX | LOCK_NB) != 0) return SystemError();
    return Status::Ok();
  }

  // Each link is read relative to the previous one's folder: no path longer
  // than the one given is ever made. A name that is not a link (or names
  // nothing) is the file itself.
  Status LocateFile(const char* path, std::unique_ptr<Folder>* folder, std::string* name) override {
    int folder_fd = OpenFolderOf(AT_FDCWD, path, std::strlen(path), *name);
    for (int followed = 0; folder_fd >= 0 && followed <= kMostLinksFollowed; ++followed) {
      char target[PATH_MAX];
      const ssize_t length = ::readlinkat(folder_fd, name->c_str(), target, sizeof target);
      if (length < 0) {
        folder->reset(new PosixFolder(folder_fd));
        return Status::Ok();
      }
      if (length == 0 || static_cast<size_t>(length) == sizeof target) {
        ::close(folder_fd);
        return ShortOf("a symbolic link's target is empty or too long");
      }
      const int next =
          OpenFolderOf(target[0] == '/' ? AT_FDCWD : folder_fd, target, static_cast<size_t>(length), *name);
      const int open_error = errno;
      ::close(folder_fd);
      errno = open_error;
      folder_fd = next;
    }
    if (folder_fd < 0) return SystemError();
    ::close(folder_fd);
    return Status::SystemFailure(StatusCode::kSystemFailed, std::strerror(ELOOP));
  }

  Status NameFacts(const Folder& folder, const std::string& name, FileFacts* facts) override {
    struct stat info;
    if (::fstatat(FdOf(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return SystemError();
    *facts = FactsOf(info);
    return Status::Ok();
  }

  Status NameReplacementFacts(const Folder& folder, const std::string& name, ReplacementFacts* facts) override {
    return ReadReplacementFacts(FdOf(folder), name, facts);
  }

  Status OpenTemporaryFolder(std::unique_ptr<Folder>* folder) override {
    const char* const path = std::getenv("TMPDIR");
    const int fd = ::open(path != nullptr && *path != '\0' ? path : "/tmp", kFolderFlags);
    if (fd < 0) return SystemError();
    folder->reset(new PosixFolder(fd));
    return Status::Ok();
  }

  Status RandomBits(uint64_t* bits) override {
    if (::getentropy(bits, sizeof *bits) != 0) return SystemError();
    return Status::Ok();
  }

  Status CreateExclusive(const Folder& folder, const std::string& name, uint32_t mode,
                         std::unique_ptr<File>* file) override {
    const int fd = ::openat(FdOf(folder), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return SystemError(errno == EEXIST ? StatusCode::kNameTaken : StatusCode::kSystemFailed);
    file->reset(new PosixFile(fd));
    return Status::Ok();
  }

  Status SetMode(File& file, uint32_t mode) override {
    if (::fchmod(FdOf(file), mode) != 0) return SystemError();
    return Status::Ok();
  }

  Status RemoveWhenClosed(const Folder& folder, const std::string& name, File&) override {
    return Remove(folder, name);
  }

  Status Remove(const Folder& folder, const std::string& name) override {
    if (::unlinkat(FdOf(folder), name.c_str(), 0) != 0) return SystemError();
    return Status::Ok();
  }

  Status Rename(const Folder& folder, const std::string& from, const std::string& to) override {
    if (::renameat(FdOf(folder), from.c_str(), FdOf(folder), to.c_str()) != 0) return SystemError();
    return Status::Ok();
  }

  // Without fallocate no room is reserved: the copy goes ahead.
  Status ReserveRoom(File& file, long long size) override {
#ifdef TRACKJOIN_LINUX_FAST_PATHS
    if (size != 0 && ::fallocate(FdOf(file), FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP)
      return SystemError();
#else
    (void)file;
    (void)size;
#endif
    return Status::Ok();
  }

#ifdef TRACKJOIN_LINUX_FAST_PATHS
  Status CopyBytes(File& from, File& to, long long size) override {
    off_t copied = 0;
    if (::lseek(FdOf(to), 0, SEEK_SET) != 0) return SystemError();
    while (copied < size) {
      const size_t step = static_cast<size_t>(std::min<off_t>(size - copied, kLargestCopyStep));
      const ssize_t moved = ::sendfile(FdOf(to), FdOf(from), &copied, step);
      if (moved < 0 && errno == EINTR) continue;
      if (moved < 0) return SystemError();
      if (moved == 0) return ShortOf("the file ends sooner");
    }
    return Status::Ok();
  }
#endif

  Status Truncate(File& file, long long size) override {
    if (::ftruncate(FdOf(file), size) != 0) return SystemError();
    return Status::Ok();
  }
};

}  // namespace

Env& DefaultEnv() {
  static PosixEnv env;
  return env;
}

}  // namespace trackjoin
