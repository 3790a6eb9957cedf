// A folder of the Windows Env: its full path, \\?\ prefixed, without a
// trailing separator; env_windows.cc makes files in it, and
// interruptions_windows.cc removes one from it.
#ifndef TRACKJOIN_WINDOWS_FOLDER_H_
#define TRACKJOIN_WINDOWS_FOLDER_H_

#include <string>
#include <utility>

#include "env.h"

namespace trackjoin {

class WindowsFolder : public Folder {
 public:
  explicit WindowsFolder(std::wstring path) : path_(std::move(path)) {}
  // The full path of |name| (UTF-8) in it; a name that is not UTF-8 gives
  // the folder's own path with a separator, which names no file.
  std::wstring Child(const std::string& name) const;

 private:
  const std::wstring path_;
};

}  // namespace trackjoin

#endif  // TRACKJOIN_WINDOWS_FOLDER_H_
