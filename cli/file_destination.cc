#include "file_destination.h"

#include <algorithm>

namespace trackjoin {

namespace {

constexpr char kTemporaryMark[] = ".trackjoin-";
constexpr char kNameLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kRandomLetters = 6;
constexpr int kNameAttempts = 100;
// The longest name, in bytes, that the file systems we write to take: 255
// bytes on Linux's, 255 UTF-16 units (never more than the UTF-8 bytes) on
// Windows's.
constexpr size_t kLongestName = 255;
// The destination's name is cut to this many bytes in the hidden file's
// name, .NAME.trackjoin-XXXXXX, so that the latter fits.
constexpr size_t kLongestNamePart = kLongestName - 1 - (sizeof kTemporaryMark - 1) - kRandomLetters;
// Every permission bit, set-ID and sticky included.
constexpr uint32_t kModeBits = 07777;
// A new destination gets this less the umask, as a file that open creates.
constexpr uint32_t kNewFileMode = 0666;

Status OutputFailed() { return Status::SilentFailure(StatusCode::kOutputFailed); }
// A refusal of the policy's, with its reason.
Status Refused(const char* reason) { return Status::SystemFailure(StatusCode::kSystemFailed, reason); }

// A mount point (a file bind-mounted there, as a container's volume) is
// never replaced by a rename, nor a file of another file system. In a sticky
// folder (/tmp) only the file's owner, the folder's owner and a process with
// CAP_FOWNER (root) may replace a file.
bool RenameCanReplace(const ReplacementFacts& facts) {
  if (facts.mount_point || !facts.same_file_system) return false;
  return !facts.sticky_folder || facts.owned || facts.may_replace_others;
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

}  // namespace

FileDestination::~FileDestination() { Discard(); }

Status FileDestination::Open() {
  const Status opened = OpenJoinFile();
  if (!opened.ok()) {
    Discard();
    return opened.Reported(StatusCode::kOutputFailed, OpenFailureMessage(path_));
  }
  return Status::Ok();
}

Status FileDestination::OpenJoinFile() {
  if (path_ == nullptr || *path_ == '\0' || join_ || existing_) return Refused("no path");
  // An existing destination is opened as before, for writing, which refuses
  // one that cannot be written; but not created: nothing appears under its
  // name before the join is complete.
  FileFacts existing;
  const Status opened = env_.OpenExistingForWriting(path_, &existing_, &existing);
  if (!opened.ok()) {
    existing_.reset();
    if (opened.code() != StatusCode::kFileAbsent) return opened;
  } else if (!existing.regular) {
    return Refused("not a regular file");
  } else if (existing.identity == video_source_ || existing.identity == audio_source_) {
    return Refused("it is one of the sources");
  } else if (existing.read_only) {
    // Windows refuses to open a read-only file for writing; Wine, run as
    // root, does not.
    return Refused("the file is read-only");
  }
  // A new destination gets the usual mode; a replaced one keeps its
  // permission bits.
  const uint32_t mode = existing_ ? existing.mode & kModeBits : kNewFileMode;
  const Status located = env_.LocateFile(path_, &folder_, &name_);
  if (!located.ok()) return located;
  if (name_.empty() || name_ == "." || name_ == "..") return Refused("the path names no file");

  bool renamable = true;
  if (existing_) {
    // The name found must be the file opened. A file reached only through a
    // descriptor link of /proc (a deleted file, a memfd) has no such name and
    // is refused.
    FileFacts named;
    const Status found = env_.NameFacts(*folder_, name_, &named);
    if (!found.ok()) return found;
    if (!(named.identity == existing.identity)) return Refused("the file has no name of its own");
    ReplacementFacts replacement;
    renamable = env_.NameReplacementFacts(*folder_, name_, &replacement).ok() && RenameCanReplace(replacement);
  }

  InterruptionsHeld held(interruptions_);
  if (renamable) {
    const Status created = CreateHidden(*folder_, mode & 0777, &join_, &hidden_name_);
    if (created.ok()) {
      interruptions_.RemoveOnInterruption(*folder_, hidden_name_);
      // The umask may have taken bits of the replaced file's mode, and a
      // create never sets the set-ID and sticky bits.
      if (!existing_) return Status::Ok();
      return env_.SetMode(*join_, mode);
    }
    // A new destination needs its folder to take it.
    if (!existing_) return created;
  }
  // The join is copied over the existing destination at the end. It is
  // written meanwhile in the destination's folder, where the file system has
  // room for the destination's kind of file, or else in the temporary folder.
  in_place_ = true;
  if (!renamable && CreateUnnamed(*folder_).ok()) return Status::Ok();
  std::unique_ptr<Folder> temporary;
  const Status temporary_opened = env_.OpenTemporaryFolder(&temporary);
  if (!temporary_opened.ok()) return temporary_opened;
  return CreateUnnamed(*temporary);
}

Status FileDestination::CreateHidden(const Folder& folder, uint32_t mode, std::unique_ptr<File>* file,
                                     std::string* hidden_name) {
  const std::string prefix = "." + CutAtCharacter(name_, kLongestNamePart) + kTemporaryMark;
  Status created = Refused("no name was free");
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    uint64_t bits = 0;
    const Status drawn = env_.RandomBits(&bits);
    if (!drawn.ok()) return drawn;
    std::string candidate = prefix;
    for (int letter = 0; letter < kRandomLetters; ++letter) {
      candidate += kNameLetters[bits % (sizeof kNameLetters - 1)];
      bits /= sizeof kNameLetters - 1;
    }
    created = env_.CreateExclusive(folder, candidate, mode, file);
    if (created.ok()) {
      *hidden_name = candidate;
      return created;
    }
    if (created.code() != StatusCode::kNameTaken) return created;
  }
  return created;
}

// Readable and writable by this process only: nothing is left of it when the
// process ends, however it ends.
Status FileDestination::CreateUnnamed(const Folder& folder) {
  std::unique_ptr<File> file;
  std::string name;
  const Status created = CreateHidden(folder, 0600, &file, &name);
  if (!created.ok()) return created;
  const Status unnamed = env_.RemoveWhenClosed(folder, name, *file);
  if (!unnamed.ok()) {
    file.reset();
    // A file that cannot be removed stays; the failure to report is the
    // first.
    (void)env_.Remove(folder, name);
    return unnamed;
  }
  join_ = std::move(file);
  return Status::Ok();
}

Status FileDestination::WriteAt(long long position, const unsigned char* data, size_t length) {
  if (!join_ || position < 0) return OutputFailed();
  const Status written = join_->WriteAt(position, data, length);
  if (!written.ok()) return written.Reported(StatusCode::kOutputFailed, std::string());
  join_size_ = std::max(join_size_, position + static_cast<long long>(length));
  return Status::Ok();
}

Status FileDestination::Commit() {
  if (!join_) return OutputFailed();
  if (!in_place_) {
    const Status closed = join_->Close();
    join_.reset();
    if (!closed.ok()) {
      Discard();
      return closed.Reported(StatusCode::kOutputFailed, std::string());
    }
  }
  // Held from here on: once the rename has made the destination the join, or
  // while the copy overwrites it, no interruption that can be held may end
  // the run. One that arrives waits, and is dropped when the process exits
  // with its own status.
  interruptions_.Hold();
  Status replaced = Status::Ok();
  if (in_place_) {
    replaced = CopyOverDestination();
  } else {
    // Windows replaces no file that is open, even by us.
    existing_.reset();
    replaced = env_.Rename(*folder_, hidden_name_, name_);
  }
  if (!replaced.ok()) {
    interruptions_.Release();
    Discard();
    return replaced.Reported(StatusCode::kOutputFailed, std::string());
  }
  if (!hidden_name_.empty()) {
    interruptions_.StopRemovingOnInterruption();
    hidden_name_.clear();
  }
  Discard();
  if (after_commit_ == AfterCommit::kReleaseInterruptions) interruptions_.Release();
  return Status::Ok();
}

// Room for the whole join first, so that a file system without it fails the
// run before any byte of the destination has changed (where the file system
// cannot reserve room, the copy goes ahead); then the join's bytes from the
// start; then the old content past the join's end goes.
Status FileDestination::CopyOverDestination() {
  if (!existing_) return Refused("the destination is not open");
  const Status reserved = env_.ReserveRoom(*existing_, join_size_);
  if (!reserved.ok()) return reserved;
  const Status copied = env_.CopyBytes(*join_, *existing_, join_size_);
  if (!copied.ok()) return copied;
  return env_.Truncate(*existing_, join_size_);
}

void FileDestination::Discard() {
  join_.reset();
  if (!hidden_name_.empty()) {
    InterruptionsHeld held(interruptions_);
    // A file that cannot be removed stays; there is nothing more to do.
    (void)env_.Remove(*folder_, hidden_name_);
    interruptions_.StopRemovingOnInterruption();
    hidden_name_.clear();
  }
  // The replaced file's lock goes with it.
  existing_.reset();
  folder_.reset();
  in_place_ = false;
  join_size_ = 0;
}

}  // namespace trackjoin
