// Windows's interruptions: the console events, answered by one handler for
// the whole process, which waits while they are held.
#include <windows.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "interruptions.h"
#include "windows_folder.h"

namespace trackjoin {

namespace {

// The longest path Windows takes, \\?\ prefixed, in UTF-16 units.
constexpr size_t kLongestPath = 32767;

// Held by Hold(): a console event waits for it. It guards the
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

class WindowsInterruptions : public Interruptions {
 public:
  // The handler is registered once, for the whole process: an event at any
  // point of the run is answered by it, never by Windows's own. It fails
  // only when no memory is left for its entry; Windows's own handler then
  // ends the run on an event, as taskkill /F would.
  WindowsInterruptions() {
    InitializeCriticalSection(&g_lock);
    SetConsoleCtrlHandler(RemoveHiddenFileAndEnd, TRUE);
  }

  // A path longer than Windows takes names no file that was made.
  void RemoveOnInterruption(const Folder& folder, const std::string& name) override {
    const std::wstring path = static_cast<const WindowsFolder&>(folder).Child(name);
    if (path.size() >= std::size(g_hidden_path)) return;
    std::copy(path.begin(), path.end(), g_hidden_path);
    g_hidden_path[path.size()] = L'\0';
  }

  void StopRemovingOnInterruption() override { g_hidden_path[0] = L'\0'; }

  // A critical section nests in its own thread.
  void Hold() override { EnterCriticalSection(&g_lock); }
  void Release() override { LeaveCriticalSection(&g_lock); }
};

}  // namespace

Interruptions& DefaultInterruptions() {
  static WindowsInterruptions interruptions;
  return interruptions;
}

}  // namespace trackjoin
