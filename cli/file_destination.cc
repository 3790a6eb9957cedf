#include "file_destination.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace trackjoin {

namespace {

// As many as the kernel follows in one path.
constexpr int kMostLinksFollowed = 40;
constexpr char kTemporaryMark[] = ".trackjoin-";
constexpr char kNameLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kRandomLetters = 6;
constexpr int kNameAttempts = 100;
// The destination's name is cut to this many bytes in the hidden file's
// name, .NAME.trackjoin-XXXXXX, so that the latter fits NAME_MAX.
constexpr size_t kLongestNamePart = NAME_MAX - 1 - (sizeof kTemporaryMark - 1) - kRandomLetters;
// The most one sendfile call moves.
constexpr size_t kLargestCopyStep = size_t{1} << 30;

// The signals whose default action ends the process and that come from
// outside it: a terminal, kill, a timer, a resource limit, a closed pipe; and
// the real-time signals, SIGRTMIN to SIGRTMAX, known only at run time.
// SIGKILL cannot be caught: it may leave the hidden file, never a partial
// destination. The signals of a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, SIGTRAP, SIGSYS) keep their default action, for the sanitizers and
// debuggers that take them: after a fault nothing the handler reads can be
// trusted, and the hidden file stays, as after SIGKILL.
constexpr int kCaughtSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,
};

template <typename Visit>
void ForEachCaughtSignal(Visit visit) {
  for (const int signal_number : kCaughtSignals) visit(signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) visit(signal_number);
}

// The hidden file a caught signal removes, as its folder and its name there.
// The handler only reads them, so they are set and cleared with the caught
// signals held back (CaughtSignalsHeld). One hidden file at a time per
// process.
int g_folder_fd = -1;
char g_hidden_name[NAME_MAX + 1];
struct sigaction g_previous_actions[NSIG];

void RemoveHiddenFileAndEnd(int signal_number) {
  ::unlinkat(g_folder_fd, g_hidden_name, 0);
  // SA_RESETHAND has put back the default action: the signal, raised again,
  // ends the process as it would have, and its status shows the signal.
  ::raise(signal_number);
}

sigset_t CaughtSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  ForEachCaughtSignal([&set](int signal_number) { sigaddset(&set, signal_number); });
  return set;
}

// Holds back the caught signals while it lives, so that a signal finds the
// hidden file and its handler's name in step. (sigaction and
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
void StartCatchingSignals(int folder_fd, const std::string& hidden_name) {
  g_folder_fd = folder_fd;
  std::memcpy(g_hidden_name, hidden_name.c_str(), hidden_name.size() + 1);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = RemoveHiddenFileAndEnd;
  action.sa_mask = CaughtSignalSet();
  action.sa_flags = SA_RESETHAND;
  ForEachCaughtSignal([&action](int signal_number) {
    sigaction(signal_number, nullptr, &g_previous_actions[signal_number]);
    if (g_previous_actions[signal_number].sa_handler != SIG_IGN) sigaction(signal_number, &action, nullptr);
  });
}

void StopCatchingSignals() {
  ForEachCaughtSignal(
      [](int signal_number) { sigaction(signal_number, &g_previous_actions[signal_number], nullptr); });
  g_hidden_name[0] = '\0';
  g_folder_fd = -1;
}

// Opens the folder of path[0, length), relative to |base| (AT_FDCWD or a
// folder's descriptor), as O_PATH, and sets |name| to its last name.
int OpenFolderOf(int base, const char* path, size_t length, std::string& name) {
  const std::string text(path, length);
  const size_t slash = text.rfind('/');
  name = slash == std::string::npos ? text : text.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
  return ::openat(base, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Finds the folder and the name of the file |path| names, its symbolic links
// at the end followed as the open follows them, so that the rename replaces
// the file the destination names and not the link. Each link is read
// relative to the previous one's folder: no path longer than the one given
// is ever made. A name that is not a link (or names nothing) is the file
// itself. False for a loop, or a folder that does not open.
bool LocateFile(const char* path, int& folder_fd, std::string& name) {
  folder_fd = OpenFolderOf(AT_FDCWD, path, std::strlen(path), name);
  for (int followed = 0; folder_fd >= 0 && followed <= kMostLinksFollowed; ++followed) {
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(folder_fd, name.c_str(), target, sizeof target);
    if (length < 0) return true;
    if (length == 0 || static_cast<size_t>(length) == sizeof target) break;
    const int next = OpenFolderOf(target[0] == '/' ? AT_FDCWD : folder_fd, target, static_cast<size_t>(length), name);
    ::close(folder_fd);
    folder_fd = next;
  }
  if (folder_fd >= 0) ::close(folder_fd);
  folder_fd = -1;
  return false;
}

// |name| cut to at most |bytes| bytes at the start of a UTF-8 character, so
// that no character is split (a continuation byte is 10xxxxxx, and a
// character has at most four bytes: a name in another encoding loses at most
// three more bytes).
std::string CutAtCharacter(const std::string& name, size_t bytes) {
  if (name.size() <= bytes) return name;
  size_t cut = bytes;
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80; ++back) --cut;
  return name.substr(0, cut);
}

// Creates .NAME.trackjoin-XXXXXX in |folder_fd| exclusively, as mkstemp does,
// but with |mode| as open applies it (less the umask) where mkstemp gives
// 0600. Returns the descriptor, or -1.
int CreateHidden(int folder_fd, const std::string& name, mode_t mode, int access, std::string& hidden_name) {
  const std::string prefix = "." + CutAtCharacter(name, kLongestNamePart) + kTemporaryMark;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) return -1;
    std::string candidate = prefix;
    for (int letter = 0; letter < kRandomLetters; ++letter) {
      candidate += kNameLetters[bits % (sizeof kNameLetters - 1)];
      bits /= sizeof kNameLetters - 1;
    }
    const int fd = ::openat(folder_fd, candidate.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      hidden_name = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// A file without a name in |folder_fd|, readable and writable by this
// process only: nothing is left of it when the process ends, however it
// ends. Returns the descriptor, or -1.
int CreateUnnamed(int folder_fd, const std::string& name) {
  std::string hidden_name;
  const int fd = CreateHidden(folder_fd, name, 0600, O_RDWR, hidden_name);
  if (fd < 0) return -1;
  if (::unlinkat(folder_fd, hidden_name.c_str(), 0) == 0) return fd;
  ::close(fd);
  return -1;
}

// $TMPDIR, or /tmp, as O_PATH.
int OpenTemporaryFolder() {
  const char* const folder = std::getenv("TMPDIR");
  return ::open(folder != nullptr && *folder != '\0' ? folder : "/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool HaveCapability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  return ::syscall(SYS_capget, &header, data) == 0 &&
         (data[CAP_TO_INDEX(capability)].effective & CAP_TO_MASK(capability)) != 0;
}

// Whether a rename within |folder| can replace |named|, the file at the
// destination's name. A mount point (a file bind-mounted there, as a
// container's volume) is never replaced, nor a file of another file system.
// In a sticky folder (/tmp) only the file's owner, the folder's owner and a
// process with CAP_FOWNER may replace a file.
bool RenameCanReplace(const struct statx& named, const struct statx& folder) {
  const bool mount_point =
      (named.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (named.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  const bool other_file_system =
      named.stx_dev_major != folder.stx_dev_major || named.stx_dev_minor != folder.stx_dev_minor;
  if (mount_point || other_file_system) return false;
  const uid_t us = ::geteuid();
  const bool sticky_refuses = (folder.stx_mode & S_ISVTX) != 0 && named.stx_uid != us && folder.stx_uid != us &&
                              !HaveCapability(CAP_FOWNER);
  return !sticky_refuses;
}

}  // namespace

FileDestination::~FileDestination() { Discard(); }

Status FileDestination::Open() {
  if (!OpenJoinFile()) {
    Discard();
    return Status::Failure(StatusCode::kOutputFailed, OpenFailureMessage(path_));
  }
  return Status::Ok();
}

bool FileDestination::OpenJoinFile() {
  const char* const path = path_;
  if (path == nullptr || *path == '\0' || fd_ >= 0 || existing_fd_ >= 0 || g_hidden_name[0] != '\0') return false;
  // An existing destination is opened as before, for writing, which refuses
  // one that cannot be written; but not created: nothing appears under its
  // name before the join is complete. O_NONBLOCK keeps the open of a FIFO
  // without a reader from waiting.
  existing_fd_ = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (existing_fd_ < 0 && errno != ENOENT) return false;
  // A new destination gets 0666 less the umask, as before; a replaced one
  // keeps its permission bits.
  mode_t mode = 0666;
  struct stat info{};
  if (existing_fd_ >= 0) {
    if (::fstat(existing_fd_, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const FileIdentity identity{info.st_dev, info.st_ino};
    if (identity == video_source_ || identity == audio_source_) return false;
    // Another run replacing the same destination holds this lock until it has
    // replaced it: this run is refused. (With no destination yet there is
    // nothing to lock; each run then renames a whole file, the last one
    // stays.)
    if (::flock(existing_fd_, LOCK_EX | LOCK_NB) != 0) return false;
    mode = info.st_mode & 07777;
  }
  if (!LocateFile(path, folder_fd_, name_) || name_.empty() || name_ == "." || name_ == "..") return false;

  bool renamable = true;
  if (existing_fd_ >= 0) {
    // The name found must be the file opened. A file reached only through a
    // descriptor link of /proc (a deleted file, a memfd) has no such name and
    // is refused.
    struct statx named;
    struct statx folder;
    if (::statx(folder_fd_, name_.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &named) != 0 ||
        makedev(named.stx_dev_major, named.stx_dev_minor) != info.st_dev || named.stx_ino != info.st_ino ||
        ::statx(folder_fd_, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &folder) != 0)
      return false;
    renamable = RenameCanReplace(named, folder);
  }

  CaughtSignalsHeld held;
  if (renamable) {
    fd_ = CreateHidden(folder_fd_, name_, mode & 0777, O_WRONLY, hidden_name_);
    if (fd_ >= 0) {
      StartCatchingSignals(folder_fd_, hidden_name_);
      // The umask may have taken bits of the replaced file's mode, and open
      // never sets the set-ID and sticky bits.
      return existing_fd_ < 0 || ::fchmod(fd_, mode) == 0;
    }
    // A new destination needs its folder to take it.
    if (existing_fd_ < 0) return false;
  }
  // The join is copied over the existing destination at the end. It is
  // written meanwhile in the destination's folder, where the file system has
  // room for the destination's kind of file, or else in $TMPDIR.
  in_place_ = true;
  if (!renamable) fd_ = CreateUnnamed(folder_fd_, name_);
  if (fd_ < 0) {
    const int temporary_folder = OpenTemporaryFolder();
    if (temporary_folder < 0) return false;
    fd_ = CreateUnnamed(temporary_folder, name_);
    ::close(temporary_folder);
  }
  return fd_ >= 0;
}

bool FileDestination::Commit() {
  if (fd_ < 0) return false;
  if (!in_place_) {
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!closed) {
      Discard();
      return false;
    }
  }
  // Held from here to the exit: once the rename has made the destination the
  // join, or while the copy overwrites it, no signal that can be held may end
  // the run. One that arrives stays pending, and is dropped when the process
  // exits with its own status.
  const sigset_t caught = CaughtSignalSet();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &caught, &before);
  const bool replaced = in_place_ ? CopyOverDestination()
                                  : ::renameat(folder_fd_, hidden_name_.c_str(), folder_fd_, name_.c_str()) == 0;
  if (!replaced) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    Discard();
    return false;
  }
  if (!hidden_name_.empty()) {
    StopCatchingSignals();
    hidden_name_.clear();
  }
  Discard();
  return true;
}

// Room for the whole join first, so that a file system without it fails the
// run before any byte of the destination has changed (where the file system
// cannot reserve room, the copy goes ahead); then the join's bytes from the
// start; then the old content past the join's end goes.
bool FileDestination::CopyOverDestination() {
  struct stat join;
  if (::fstat(fd_, &join) != 0) return false;
  const off_t size = join.st_size;
  if (size > 0 && ::fallocate(existing_fd_, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP) return false;
  // The destination's offset is still 0: nothing has read or written through
  // its descriptor.
  off_t copied = 0;
  while (copied < size) {
    const size_t step = static_cast<size_t>(std::min<off_t>(size - copied, kLargestCopyStep));
    const ssize_t moved = ::sendfile(existing_fd_, fd_, &copied, step);
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) return false;
  }
  return ::ftruncate(existing_fd_, size) == 0;
}

void FileDestination::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!hidden_name_.empty()) {
    CaughtSignalsHeld held;
    // A file that cannot be removed stays; there is nothing more to do.
    ::unlinkat(folder_fd_, hidden_name_.c_str(), 0);
    StopCatchingSignals();
    hidden_name_.clear();
  }
  // The replaced file's lock goes with its descriptor.
  if (existing_fd_ >= 0) ::close(existing_fd_);
  existing_fd_ = -1;
  if (folder_fd_ >= 0) ::close(folder_fd_);
  folder_fd_ = -1;
  in_place_ = false;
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
