// trackjoin's run, as trackjoin.exe makes it (console events held from the
// commit on), kept alive afterwards, events still held, until its standard
// input closes: so that a console event can come after the destination is
// replaced and before the process exits, a moment no outside program can
// catch in trackjoin.exe, which exits at once. It prints "joined STATUS"
// once the run is over, and exits with the run's status. Two handlers on
// either side of trackjoin's tell what became of an event:
//   "event" on standard output: it came (this handler is called first, and
//     passes it on to trackjoin's);
//   status 3: trackjoin's handler passed it on (this one is called after
//     trackjoin's, before Windows's own).
//   held_after_run.exe VIDEO AUDIO DESTINATION
#include <windows.h>

#include <string>

#include "run.h"

namespace {

constexpr int kPassedOn = 3;

void Say(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

BOOL WINAPI SayEventCame(DWORD) {
  Say("event\n");
  return FALSE;
}

BOOL WINAPI EndPassedOn(DWORD) { ExitProcess(kPassedOn); }

}  // namespace

int main(int argc, char** argv) {
  // Handlers are called last registered first.
  if (!SetConsoleCtrlHandler(EndPassedOn, TRUE)) return 2;
  trackjoin::Interruptions& interruptions = trackjoin::DefaultInterruptions();
  if (!SetConsoleCtrlHandler(SayEventCame, TRUE)) return 2;
  const trackjoin::RunOutcome outcome = trackjoin::Run(argc, argv, trackjoin::DefaultEnv(), interruptions,
                                                       trackjoin::AfterCommit::kHoldInterruptionsUntilExit);
  Say("joined " + std::to_string(outcome.exit_status) + "\n");
  char byte;
  DWORD read = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &read, nullptr) && read == 1) {
  }
  return outcome.exit_status;
}
