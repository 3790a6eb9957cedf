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
  if (!OpenJoinFile()) {
    Discard();
    return Status::Failure(StatusCode::kOutputFailed, OpenFailureMessage(path_));
  }
  return Status::Ok();
}

bool FileDestination::OpenJoinFile() {
  if (path_ == nullptr || *path_ == '\0' || join_ || existing_) return false;
  // An existing destination is opened as before, for writing, which refuses
  // one that cannot be written; but not created: nothing appears under its
  // name before the join is complete.
  FileFacts existing;
  switch (env_.OpenExistingForWriting(path_, &existing_, &existing)) {
    case Existing::kRefused:
      return false;
    case Existing::kAbsent:
      break;
    case Existing::kOpened:
      if (!existing.regular || existing.identity == video_source_ || existing.identity == audio_source_) return false;
      break;
  }
  // A new destination gets the usual mode; a replaced one keeps its
  // permission bits.
  const uint32_t mode = existing_ ? existing.mode & kModeBits : kNewFileMode;
  if (!env_.LocateFile(path_, &folder_, &name_) || name_.empty() || name_ == "." || name_ == "..") return false;

  bool renamable = true;
  if (existing_) {
    // The name found must be the file opened. A file reached only through a
    // descriptor link of /proc (a deleted file, a memfd) has no such name and
    // is refused.
    FileFacts named;
    if (!env_.NameFacts(*folder_, name_, &named) || !(named.identity == existing.identity)) return false;
    renamable = env_.RenameCanReplace(*folder_, name_);
  }

  InterruptionsHeld held(env_);
  if (renamable) {
    if (CreateHidden(*folder_, mode & 0777, &join_, &hidden_name_)) {
      env_.RemoveOnInterruption(*folder_, hidden_name_);
      // The umask may have taken bits of the replaced file's mode, and a
      // create never sets the set-ID and sticky bits.
      return !existing_ || env_.SetMode(*join_, mode);
    }
    // A new destination needs its folder to take it.
    if (!existing_) return false;
  }
  // The join is copied over the existing destination at the end. It is
  // written meanwhile in the destination's folder, where the file system has
  // room for the destination's kind of file, or else in the temporary folder.
  in_place_ = true;
  if (!renamable && CreateUnnamed(*folder_)) return true;
  std::unique_ptr<Folder> temporary;
  return env_.OpenTemporaryFolder(&temporary) && CreateUnnamed(*temporary);
}

bool FileDestination::CreateHidden(const Folder& folder, uint32_t mode, std::unique_ptr<File>* file,
                                   std::string* hidden_name) {
  const std::string prefix = "." + CutAtCharacter(name_, kLongestNamePart) + kTemporaryMark;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    uint64_t bits = 0;
    if (!env_.RandomBits(&bits)) return false;
    std::string candidate = prefix;
    for (int letter = 0; letter < kRandomLetters; ++letter) {
      candidate += kNameLetters[bits % (sizeof kNameLetters - 1)];
      bits /= sizeof kNameLetters - 1;
    }
    bool name_taken = false;
    if (env_.CreateExclusive(folder, candidate, mode, file, &name_taken)) {
      *hidden_name = candidate;
      return true;
    }
    if (!name_taken) return false;
  }
  return false;
}

// Readable and writable by this process only: nothing is left of it when the
// process ends, however it ends.
bool FileDestination::CreateUnnamed(const Folder& folder) {
  std::unique_ptr<File> file;
  std::string name;
  if (!CreateHidden(folder, 0600, &file, &name)) return false;
  if (!env_.RemoveWhenClosed(folder, name, *file)) {
    file.reset();
    env_.Remove(folder, name);
    return false;
  }
  join_ = std::move(file);
  return true;
}

Status FileDestination::WriteAt(long long position, const unsigned char* data, size_t length) {
  if (!join_ || position < 0 || !join_->WriteAt(position, data, length)) return OutputFailed();
  join_size_ = std::max(join_size_, position + static_cast<long long>(length));
  return Status::Ok();
}

Status FileDestination::Commit() {
  if (!join_) return OutputFailed();
  if (!in_place_) {
    const bool closed = join_->Close();
    join_.reset();
    if (!closed) {
      Discard();
      return OutputFailed();
    }
  }
  // Held from here on: once the rename has made the destination the join, or
  // while the copy overwrites it, no interruption that can be held may end
  // the run. One that arrives waits, and is dropped when the process exits
  // with its own status.
  env_.HoldInterruptions();
  bool replaced = false;
  if (in_place_) {
    replaced = CopyOverDestination();
  } else {
    // Windows replaces no file that is open, even by us.
    existing_.reset();
    replaced = env_.Rename(*folder_, hidden_name_, name_);
  }
  if (!replaced) {
    env_.ReleaseInterruptions();
    Discard();
    return OutputFailed();
  }
  if (!hidden_name_.empty()) {
    env_.StopRemovingOnInterruption();
    hidden_name_.clear();
  }
  Discard();
  if (after_commit_ == AfterCommit::kReleaseInterruptions) env_.ReleaseInterruptions();
  return Status::Ok();
}

// Room for the whole join first, so that a file system without it fails the
// run before any byte of the destination has changed (where the file system
// cannot reserve room, the copy goes ahead); then the join's bytes from the
// start; then the old content past the join's end goes.
bool FileDestination::CopyOverDestination() {
  return existing_ && env_.ReserveRoom(*existing_, join_size_) && env_.CopyBytes(*join_, *existing_, join_size_) &&
         env_.Truncate(*existing_, join_size_);
}

void FileDestination::Discard() {
  join_.reset();
  if (!hidden_name_.empty()) {
    InterruptionsHeld held(env_);
    // A file that cannot be removed stays; there is nothing more to do.
    env_.Remove(*folder_, hidden_name_);
    env_.StopRemovingOnInterruption();
    hidden_name_.clear();
  }
  // The replaced file's lock goes with it.
  existing_.reset();
  folder_.reset();
  in_place_ = false;
  join_size_ = 0;
}

}  // namespace trackjoin
