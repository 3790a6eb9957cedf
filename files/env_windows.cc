// The files of Windows, through the wide (UTF-16) API: names are UTF-8
// inside trackjoin and UTF-16 here, and every path is made absolute with the
// \\?\ prefix, so that paths longer than MAX_PATH and UNC paths work.
// windows.h first: bcrypt.h uses its types (the comment between them keeps
// clang-format from sorting them).
#include <windows.h>
// The random bits of hidden names.
#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "env.h"

namespace trackjoin {

namespace {

// The most one ReadFile or WriteFile call moves, and the copy's step.
constexpr DWORD kLargestStep = DWORD{1} << 30;
constexpr size_t kCopyStep = size_t{1} << 20;
// The longest path Windows takes, \\?\ prefixed, in UTF-16 units.
constexpr size_t kLongestPath = 32767;

// Empty when |utf8| is not UTF-8: such a name (an unpaired surrogate on the
// command line, which wmain passes on as a byte that UTF-8 never has) names
// no file, and every step refuses it.
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), &wide[0],
                          length) != length)
    return std::wstring();
  return wide;
}

// Empty when |wide| holds an unpaired surrogate, which UTF-8 cannot hold: a
// lossy conversion would make it U+FFFD, the name of another file.
std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string utf8(static_cast<size_t>(length), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), &utf8[0], length,
                          nullptr, nullptr) != length)
    return std::string();
  return utf8;
}

// |path| made absolute (the current folder and drive applied, / turned
// into \, . and .. resolved), with the \\?\ prefix that lifts MAX_PATH:
// \\?\C:\..., or \\?\UNC\server\share\... for a UNC path. Empty when it
// cannot be made.
std::wstring FullPath(const std::wstring& path) {
  if (path.empty()) return std::wstring();
  if (path.compare(0, 4, L"\\\\?\\") == 0) return path;
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::wstring();
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), needed, &full[0], nullptr);
  if (length == 0 || length >= needed) return std::wstring();
  full.resize(length);
  if (full.compare(0, 4, L"\\\\.\\") == 0) return full;  // a device: no file of ours
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring FullPath(const char* utf8) { return FullPath(Wide(utf8)); }

class WindowsFile : public File {
 public:
  explicit WindowsFile(HANDLE handle) : handle_(handle) {}
  ~WindowsFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  WindowsFile(const WindowsFile&) = delete;
  WindowsFile& operator=(const WindowsFile&) = delete;

  bool ReadAt(long long position, long length, unsigned char* buffer) override {
    long long done = 0;
    while (done < length) {
      const DWORD step = static_cast<DWORD>(std::min<long long>(length - done, kLargestStep));
      OVERLAPPED at = AtPosition(position + done);
      DWORD got = 0;
      if (!ReadFile(handle_, buffer + done, step, &got, &at) || got == 0) return false;
      done += got;
    }
    return true;
  }
  bool WriteAt(long long position, const unsigned char* data, size_t length) override {
    size_t done = 0;
    while (done < length) {
      const DWORD step = static_cast<DWORD>(std::min<size_t>(length - done, kLargestStep));
      OVERLAPPED at = AtPosition(position + static_cast<long long>(done));
      DWORD put = 0;
      if (!WriteFile(handle_, data + done, step, &put, &at) || put == 0) return false;
      done += put;
    }
    return true;
  }
  bool Close() override {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) != 0;
  }
  HANDLE handle() const { return handle_; }

 private:
  static OVERLAPPED AtPosition(long long position) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(position) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(position) >> 32);
    return at;
  }

  HANDLE handle_;
};

// A folder as its full path, \\?\ prefixed, without a trailing separator.
class WindowsFolder : public Folder {
 public:
  explicit WindowsFolder(std::wstring path) : path_(std::move(path)) {}
  std::wstring Child(const std::string& name) const { return path_ + L"\\" + Wide(name); }

 private:
  const std::wstring path_;
};

const WindowsFolder& Of(const Folder& folder) { return static_cast<const WindowsFolder&>(folder); }
HANDLE HandleOf(const File& file) { return static_cast<const WindowsFile&>(file).handle(); }

// The errors of a file system, or a Windows before 8, that has no
// FILE_ID_INFO to give.
bool NoFileIdInfo(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

// A file's identity is FILE_ID_INFO's 64-bit volume serial number and 128-bit
// file id: on ReFS the 32-bit serial number and 64-bit index of
// BY_HANDLE_FILE_INFORMATION do not tell every file apart. Where no
// FILE_ID_INFO is given, those are what the file system has.
bool FactsOf(HANDLE handle, FileFacts* facts) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  facts->regular = GetFileType(handle) == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  facts->mode = 0;
  facts->size = static_cast<long long>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  FILE_ID_INFO id;
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
    facts->identity.volume = id.VolumeSerialNumber;
    std::memcpy(&facts->identity.index, id.FileId.Identifier, sizeof facts->identity.index);
    std::memcpy(&facts->identity.index_high, id.FileId.Identifier + sizeof facts->identity.index,
                sizeof facts->identity.index_high);
    return true;
  }
  if (!NoFileIdInfo(GetLastError())) return false;
  facts->identity.volume = info.dwVolumeSerialNumber;
  facts->identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  facts->identity.index_high = 0;
  return true;
}

// Splits a full path into its folder and last name.
bool SplitFolder(const std::wstring& full, std::unique_ptr<Folder>* folder, std::string* name) {
  const size_t separator = full.rfind(L'\\');
  if (full.empty() || separator == std::wstring::npos || separator + 1 >= full.size()) return false;
  *name = Utf8(full.substr(separator + 1));
  folder->reset(new WindowsFolder(full.substr(0, separator)));
  return !name->empty();
}

// Held by HoldInterruptions: a console event waits for it. It guards the
// full path of the file an event removes, empty while there is none (a
// fixed array: nothing to allocate or free while an event may read it).
CRITICAL_SECTION g_lock;
wchar_t g_hidden_path[kLongestPath + 1];

// Every console event (Ctrl+C, Ctrl+Break, a closed console, logoff,
// shutdown) comes here, on a thread of its own, for the whole life of the
// process. While interruptions are held it waits; from the commit on they
// are held until the process exits, with the run's status. Windows lets it
// wait without end for Ctrl+C and Ctrl+Break, and some seconds for the
// others, then ends the process itself. Otherwise it removes the hidden
// file, if there is one, and ends the process with STATUS_CONTROL_C_EXIT, as
// Windows's own handler does (Wine's own exits with 0, which would read as
// success).
BOOL WINAPI RemoveHiddenFileAndEnd(DWORD) {
  EnterCriticalSection(&g_lock);
  if (g_hidden_path[0] != L'\0') DeleteFileW(g_hidden_path);
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

class WindowsEnv : public Env {
 public:
  // The handler is registered once, for the whole process: an event at any
  // point of the run is answered by it, never by Windows's own. It fails
  // only when no memory is left for its entry; Windows's own handler then
  // ends the run on an event, as taskkill /F would.
  WindowsEnv() {
    InitializeCriticalSection(&g_lock);
    SetConsoleCtrlHandler(RemoveHiddenFileAndEnd, TRUE);
  }

  // Others may read a source, not write it, while the join reads it.
  bool OpenForReading(const char* path, std::unique_ptr<File>* file, FileFacts* facts) override {
    const std::wstring full = FullPath(path);
    if (full.empty()) return false;
    const HANDLE handle = CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    file->reset(new WindowsFile(handle));
    return FactsOf(handle, facts);
  }

  // Opened without sharing writes: a file that another program or run holds
  // open for writing, or that a source is (opened sharing only reads), is
  // refused; so is a read-only file. Deletes are shared, so that the join
  // can replace it.
  Existing OpenExistingForWriting(const char* path, std::unique_ptr<File>* file, FileFacts* facts) override {
    const std::wstring full = FullPath(path);
    if (full.empty()) return Existing::kRefused;
    const HANDLE handle = CreateFileW(full.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
      return GetLastError() == ERROR_FILE_NOT_FOUND ? Existing::kAbsent : Existing::kRefused;
    file->reset(new WindowsFile(handle));
    // Windows itself refuses to open a read-only file for writing; Wine,
    // run as root, does not: the attribute is checked here too.
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
      return Existing::kRefused;
    return FactsOf(handle, facts) ? Existing::kOpened : Existing::kRefused;
  }

  // An existing file is found by its final path, links followed; a new name
  // is where the path says.
  bool LocateFile(const char* path, std::unique_ptr<Folder>* folder, std::string* name) override {
    const std::wstring full = FullPath(path);
    if (full.empty()) return false;
    const HANDLE handle = CreateFileW(full.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return SplitFolder(full, folder, name);
    std::wstring final_path(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, &final_path[0], static_cast<DWORD>(final_path.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= final_path.size()) {
      final_path.resize(length + 1);
      length = GetFinalPathNameByHandleW(handle, &final_path[0], static_cast<DWORD>(final_path.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(handle);
    if (length == 0 || length >= final_path.size()) return false;
    final_path.resize(length);
    return SplitFolder(FullPath(final_path), folder, name);
  }

  bool NameFacts(const Folder& folder, const std::string& name, FileFacts* facts) override {
    const HANDLE handle =
        CreateFileW(Of(folder).Child(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = FactsOf(handle, facts);
    CloseHandle(handle);
    return known;
  }

  bool RenameCanReplace(const Folder&, const std::string&) override { return true; }

  bool OpenTemporaryFolder(std::unique_ptr<Folder>* folder) override {
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, path);
    if (length == 0 || length > MAX_PATH) return false;
    std::wstring full = FullPath(std::wstring(path, length));
    while (!full.empty() && full.back() == L'\\') full.pop_back();
    if (full.empty()) return false;
    folder->reset(new WindowsFolder(full));
    return true;
  }

  bool RandomBits(uint64_t* bits) override {
    return BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bits), sizeof *bits, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
  }

  // Shared for deletes, so that a console event can remove it while the
  // join writes to it.
  bool CreateExclusive(const Folder& folder, const std::string& name, uint32_t, std::unique_ptr<File>* file,
                       bool* name_taken) override {
    const HANDLE handle =
        CreateFileW(Of(folder).Child(name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    *name_taken = handle == INVALID_HANDLE_VALUE && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
    if (handle == INVALID_HANDLE_VALUE) return false;
    file->reset(new WindowsFile(handle));
    return true;
  }

  // Windows keeps no permission bits; a new file takes its folder's ACL.
  bool SetMode(File&, uint32_t) override { return true; }

  bool RemoveWhenClosed(const Folder&, const std::string&, File& file) override {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(HandleOf(file), FileDispositionInfo, &disposition, sizeof disposition) != 0;
  }

  bool Remove(const Folder& folder, const std::string& name) override {
    return DeleteFileW(Of(folder).Child(name).c_str()) != 0;
  }

  bool Rename(const Folder& folder, const std::string& from, const std::string& to) override {
    return MoveFileExW(Of(folder).Child(from).c_str(), Of(folder).Child(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  }

  // An allocation smaller than the file would cut it: only growth is asked.
  bool ReserveRoom(File& file, long long size) override {
    LARGE_INTEGER current;
    if (!GetFileSizeEx(HandleOf(file), &current)) return false;
    if (size <= current.QuadPart) return true;
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = size;
    if (SetFileInformationByHandle(HandleOf(file), FileAllocationInfo, &allocation, sizeof allocation)) return true;
    return GetLastError() != ERROR_DISK_FULL;
  }

  bool CopyBytes(File& from, File& to, long long size) override {
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kCopyStep]);
    if (!buffer) return false;
    for (long long copied = 0; copied < size;) {
      const long step = static_cast<long>(std::min<long long>(size - copied, kCopyStep));
      if (!from.ReadAt(copied, step, buffer.get()) || !to.WriteAt(copied, buffer.get(), static_cast<size_t>(step)))
        return false;
      copied += step;
    }
    return true;
  }

  bool Truncate(File& file, long long size) override {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    return SetFileInformationByHandle(HandleOf(file), FileEndOfFileInfo, &end, sizeof end) != 0;
  }

  // A path longer than Windows takes names no file that was made.
  void RemoveOnInterruption(const Folder& folder, const std::string& name) override {
    const std::wstring path = Of(folder).Child(name);
    if (path.size() >= std::size(g_hidden_path)) return;
    std::copy(path.begin(), path.end(), g_hidden_path);
    g_hidden_path[path.size()] = L'\0';
  }

  void StopRemovingOnInterruption() override { g_hidden_path[0] = L'\0'; }

  // A critical section nests in its own thread.
  void HoldInterruptions() override { EnterCriticalSection(&g_lock); }
  void ReleaseInterruptions() override { LeaveCriticalSection(&g_lock); }
};

}  // namespace

Env& DefaultEnv() {
  static WindowsEnv env;
  return env;
}

}  // namespace trackjoin
