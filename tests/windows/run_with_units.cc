// Runs a program with arguments that may hold any UTF-16 code unit, an
// unpaired surrogate included, which no command line from Linux can give a
// program under Wine (Wine makes the arguments from UTF-8, where an
// unpaired surrogate cannot be): "{U+D800}" in an argument stands for that
// unit. The program gets this one's standard handles; this one exits with
// its status.
//   run_with_units.exe PROGRAM.exe [ARGUMENT...]
#include <windows.h>

#include <cwchar>
#include <memory>
#include <string>

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

constexpr wchar_t kUnitStart[] = L"{U+";
constexpr size_t kUnitLength = 8;  // {U+XXXX}

// |argument| with each {U+XXXX} made that code unit.
std::wstring WithUnits(const std::wstring& argument) {
  std::wstring units;
  for (size_t i = 0; i < argument.size(); ++i) {
    if (argument.compare(i, 3, kUnitStart) == 0 && i + kUnitLength <= argument.size() &&
        argument[i + kUnitLength - 1] == L'}') {
      units += static_cast<wchar_t>(std::wcstoul(argument.substr(i + 3, 4).c_str(), nullptr, 16));
      i += kUnitLength - 1;
    } else {
      units += argument[i];
    }
  }
  return units;
}

// |argument| quoted so that the program's C runtime reads it back as it is:
// backslashes are doubled only before a quote, and before the closing one.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  std::wstring command_line = Quoted(argv[1]);
  for (int i = 2; i < argc; ++i) command_line += L" " + Quoted(WithUnits(argv[i]));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(argv[1], &command_line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started))
    return 2;
  const Handle process(started.hProcess);
  const Handle thread(started.hThread);
  DWORD status = 0;
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.get(), &status))
    return 2;
  return static_cast<int>(status);
}
