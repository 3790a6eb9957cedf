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

// A byte that UTF-8 never has.
constexpr char kNotUtf8 = '\xFF';

// |wide| in UTF-8, but for an unpaired surrogate, which UTF-8 cannot hold
// (a lossy conversion makes it U+FFFD, and the name another file's): it
// becomes kNotUtf8. The Env opens no file by a name that is not UTF-8, so
// such a name is refused as one that cannot be opened, at the same step and
// with the same message, which shows U+FFFD there.
std::string Argument(const wchar_t* wide) {
  std::string utf8;
  for (size_t i = 0; wide[i] != L'\0'; ++i) {
    unsigned long code = wide[i];
    if (IS_HIGH_SURROGATE(wide[i]) && IS_LOW_SURROGATE(wide[i + 1])) {
      code = 0x10000 + ((code - 0xD800) << 10) + (wide[i + 1] - 0xDC00ul);
      ++i;
    } else if (IS_HIGH_SURROGATE(wide[i]) || IS_LOW_SURROGATE(wide[i])) {
      utf8 += kNotUtf8;
      continue;
    }
    if (code < 0x80) {
      utf8 += static_cast<char>(code);
    } else if (code < 0x800) {
      utf8 += static_cast<char>(0xC0 | (code >> 6));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      utf8 += static_cast<char>(0xE0 | (code >> 12));
      utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | (code >> 18));
      utf8 += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return utf8;
}

// |text| with CRLF line ends, in UTF-16, a byte that is not UTF-8 made
// U+FFFD; empty when it cannot be converted.
std::wstring ConsoleText(const std::string& text) {
  std::string crlf;
  for (const char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  if (crlf.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, 0, crlf.data(), static_cast<int>(crlf.size()), nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, crlf.data(), static_cast<int>(crlf.size()), &wide[0], length) != length)
    return std::wstring();
  return wide;
}

// A message that cannot be written has nowhere else to go: the status still
// tells the run's outcome.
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
  // UTF-8 again, now valid UTF-8 throughout.
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (length <= 0) return;
  std::string bytes(static_cast<size_t>(length), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &bytes[0], length, nullptr,
                          nullptr) != length)
    return;
  WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Made first: making them registers the console handler, so that an event
  // at any point of the run is answered as the run decides.
  trackjoin::Interruptions& interruptions = trackjoin::DefaultInterruptions();
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(Argument(argv[i]));
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  const trackjoin::RunOutcome outcome = trackjoin::Run(argc, pointers.data(), trackjoin::DefaultEnv(), interruptions,
                                                       trackjoin::AfterCommit::kHoldInterruptionsUntilExit);
  Print(outcome.printed);
  return outcome.exit_status;
}
