#include "file_destination.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iterator>

namespace trackjoin {

namespace {

// As many as the kernel follows in one path.
constexpr int kMostLinksFollowed = 40;
// The destination's name is cut to this many bytes in the temporary file's
// name, so that the latter stays within NAME_MAX (255).
constexpr size_t kLongestNamePart = 200;
constexpr char kTemporaryMark[] = ".trackjoin-";
constexpr char kNameLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kRandomLetters = 6;
constexpr int kNameAttempts = 100;

// The signals that end a process and that a terminal, a batch system or a
// resource limit sends it. SIGKILL cannot be caught: it may leave the hidden
// temporary file, never a partial destination.
constexpr int kCaughtSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXCPU, SIGXFSZ};

// The temporary file a caught signal removes. The handler only reads it, so
// it is set and cleared with the caught signals held back (CaughtSignalsHeld).
// One temporary file at a time per process.
char g_temporary_path[PATH_MAX];
struct sigaction g_previous_actions[std::size(kCaughtSignals)];

void RemoveTemporaryAndEnd(int signal_number) {
  ::unlink(g_temporary_path);
  // SA_RESETHAND has put back the default action: the signal, raised again,
  // ends the process as it would have, and its status shows the signal.
  ::raise(signal_number);
}

sigset_t CaughtSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : kCaughtSignals) sigaddset(&set, signal_number);
  return set;
}

// Holds back the caught signals while it lives, so that a signal finds the
// temporary file and its handler's path in step. (sigaction and
// pthread_sigmask fail only on invalid arguments, which these are not.)
class CaughtSignalsHeld {
 public:
  CaughtSignalsHeld() {
    const sigset_t caught = CaughtSignalSet();
    pthread_sigmask(SIG_BLOCK, &caught, &previous_);
  }
  ~CaughtSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  CaughtSignalsHeld(const CaughtSignalsHeld&) = delete;
  CaughtSignalsHeld& operator=(const CaughtSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// A signal the process ignores (nohup's SIGHUP, a SIGXFSZ ignored so that
// oversized writes fail) stays ignored.
void StartCatchingSignals(const std::string& temporary_path) {
  std::memcpy(g_temporary_path, temporary_path.c_str(), temporary_path.size() + 1);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = RemoveTemporaryAndEnd;
  action.sa_mask = CaughtSignalSet();
  action.sa_flags = SA_RESETHAND;
  for (size_t index = 0; index < std::size(kCaughtSignals); ++index) {
    sigaction(kCaughtSignals[index], nullptr, &g_previous_actions[index]);
    if (g_previous_actions[index].sa_handler != SIG_IGN) sigaction(kCaughtSignals[index], &action, nullptr);
  }
}

void StopCatchingSignals() {
  for (size_t index = 0; index < std::size(kCaughtSignals); ++index)
    sigaction(kCaughtSignals[index], &g_previous_actions[index], nullptr);
  g_temporary_path[0] = '\0';
}

// Replaces each symbolic link at the end of |path| with its target, as the
// open follows them, so that the rename replaces the file the destination
// names and not the link. A path that is not a link (or names nothing) is the
// file itself. False for a loop.
bool FollowLinks(std::string& path) {
  for (int followed = 0; followed <= kMostLinksFollowed; ++followed) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    if (length < 0) return true;
    if (length == 0 || static_cast<size_t>(length) == sizeof target) return false;
    // A relative target starts from the link's folder.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    path = target[0] == '/' ? std::string(target, length) : folder + std::string(target, length);
  }
  return false;
}

// Creates FOLDER/.NAME.trackjoin-XXXXXX exclusively, as mkstemp does, but
// with |mode| as open applies it (less the umask) where mkstemp gives 0600.
// Returns the descriptor, or -1.
int CreateTemporary(const std::string& destination_path, mode_t mode, std::string& temporary_path) {
  const size_t slash = destination_path.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const std::string name = destination_path.substr(name_start);
  if (name.empty() || name == "." || name == "..") return -1;
  const std::string prefix =
      destination_path.substr(0, name_start) + "." + name.substr(0, kLongestNamePart) + kTemporaryMark;
  // The signal handler's copy of the path has PATH_MAX bytes.
  if (prefix.size() + kRandomLetters >= PATH_MAX) return -1;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) return -1;
    std::string candidate = prefix;
    for (int letter = 0; letter < kRandomLetters; ++letter) {
      candidate += kNameLetters[bits % (sizeof kNameLetters - 1)];
      bits /= sizeof kNameLetters - 1;
    }
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      temporary_path = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

FileDestination::~FileDestination() { Discard(); }

Status FileDestination::Open() {
  if (!OpenTemporary()) return Status::Failure(StatusCode::kOutputFailed, OpenFailureMessage(path_));
  return Status::Ok();
}

bool FileDestination::OpenTemporary() {
  const char* const path = path_;
  if (path == nullptr || *path == '\0' || fd_ >= 0 || existing_fd_ >= 0 || g_temporary_path[0] != '\0')
    return false;
  // An existing destination is opened as before, for writing, which refuses
  // one that cannot be written; but not created: nothing appears under its
  // name before the rename. O_NONBLOCK keeps the open of a FIFO without a
  // reader from waiting.
  existing_fd_ = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (existing_fd_ < 0 && errno != ENOENT) return false;
  destination_path_ = path;
  bool usable = FollowLinks(destination_path_);
  // A new destination gets 0666 less the umask, as before; a replaced one
  // keeps its permission bits.
  mode_t mode = 0666;
  if (usable && existing_fd_ >= 0) {
    struct stat info;
    FileIdentity identity;
    usable = ::fstat(existing_fd_, &info) == 0 && S_ISREG(info.st_mode);
    if (usable) {
      identity.device = info.st_dev;
      identity.inode = info.st_ino;
      usable = !(identity == video_source_) && !(identity == audio_source_);
      mode = info.st_mode & 07777;
    }
    // Another run replacing the same destination holds this lock until it has
    // renamed its file onto it: this run is refused. (With no destination yet
    // there is nothing to lock; each run then renames a whole file, the last
    // one stays.)
    if (usable) usable = ::flock(existing_fd_, LOCK_EX | LOCK_NB) == 0;
    // The rename replaces the file the followed path names: it must be the one
    // opened. A file reached only through a descriptor link of /proc (a
    // deleted file, a memfd) has no such name and is refused.
    struct stat named;
    if (usable) {
      usable = ::stat(destination_path_.c_str(), &named) == 0 && named.st_dev == info.st_dev &&
               named.st_ino == info.st_ino;
    }
  }
  if (usable) {
    // A folder that takes no new file fails the run even where the destination
    // itself could be written: writing it in place would lose its content
    // whenever the run then failed.
    CaughtSignalsHeld held;
    fd_ = CreateTemporary(destination_path_, mode & 0777, temporary_path_);
    usable = fd_ >= 0;
    if (usable) StartCatchingSignals(temporary_path_);
  }
  // The umask may have taken bits of the replaced file's mode, and open never
  // sets the set-ID and sticky bits.
  if (usable && existing_fd_ >= 0) usable = ::fchmod(fd_, mode) == 0;
  if (!usable) Discard();
  return usable;
}

bool FileDestination::Commit() {
  if (fd_ < 0) return false;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  bool renamed = false;
  if (closed) {
    CaughtSignalsHeld held;
    renamed = ::rename(temporary_path_.c_str(), destination_path_.c_str()) == 0;
    if (renamed) {
      StopCatchingSignals();
      temporary_path_.clear();
    }
  }
  Discard();
  return renamed;
}

void FileDestination::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_path_.empty()) {
    CaughtSignalsHeld held;
    // A file that cannot be removed stays; there is nothing more to do.
    ::unlink(temporary_path_.c_str());
    StopCatchingSignals();
    temporary_path_.clear();
  }
  // The replaced file's lock goes with its descriptor.
  if (existing_fd_ >= 0) ::close(existing_fd_);
  existing_fd_ = -1;
}

bool FileDestination::WriteAt(long long position, const unsigned char* data, size_t length) {
  if (fd_ < 0) return false;
  size_t done = 0;
  while (done < length) {
    const ssize_t put = ::pwrite(fd_, data + done, length - done, position + static_cast<long long>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace trackjoin
