// trackjoin for Windows: the arguments come as UTF-16 (wmain), so that any
// file name survives, and the messages go to the console as UTF-16, readable
// whatever its code page (932, 65001, ...). Written to a file or a pipe, they
// are UTF-8, whatever the console's code page, as the Linux build and the npm
// package's command write them; line ends are CRLF, as in Windows's console
// text mode.
#include <windows.h>

#include <string>
#include <vector>

#include "run.h"

namespace {

std::string Utf8(const wchar_t* wide) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return std::string();
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], length, nullptr, nullptr);
  utf8.pop_back();  // the terminating NUL
  return utf8;
}

std::string CrlfLineEnds(const std::string& text) {
  std::string crlf;
  for (const char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

// |text| with CRLF line ends, in UTF-16.
std::wstring ConsoleText(const std::string& text) {
  const std::string crlf = CrlfLineEnds(text);
  if (crlf.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, 0, crlf.data(), static_cast<int>(crlf.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, crlf.data(), static_cast<int>(crlf.size()), &wide[0], length);
  return wide;
}

void Print(const std::string& text) {
  const std::wstring wide = ConsoleText(text);
  if (wide.empty()) return;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(out, &mode)) {
    WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  const std::string bytes = CrlfLineEnds(text);
  WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(Utf8(argv[i]));
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  const trackjoin::RunOutcome outcome = trackjoin::Run(argc, pointers.data(), trackjoin::DefaultEnv(),
                                                       trackjoin::AfterCommit::kHoldInterruptionsUntilExit);
  Print(outcome.printed);
  return outcome.exit_status;
}
