// POSIX's interruptions: the signals that end a process, caught while a
// hidden file is to be removed, and held (blocked) while it must not be.
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "interruptions.h"
#include "posix_folder.h"

namespace trackjoin {

namespace {

// The signals caught (caught_signals.def), where the system has them; and
// the real-time signals, SIGRTMIN to SIGRTMAX, known only at run time.
constexpr int kCaughtSignals[] = {
#define TRACKJOIN_SIGNAL(name) name,
#include "caught_signals.def"
#undef TRACKJOIN_SIGNAL
};

template <typename Visit>
void ForEachCaughtSignal(Visit visit) {
  for (const int signal_number : kCaughtSignals) visit(signal_number);
#ifdef SIGRTMIN
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) visit(signal_number);
#endif
}

sigset_t CaughtSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  ForEachCaughtSignal([&set](int signal_number) { sigaddset(&set, signal_number); });
  return set;
}

// The file a caught signal removes, as its folder and its name there. The
// handler only reads them, so they are set and cleared with the caught
// signals held.
int g_folder_fd = -1;
char g_hidden_name[NAME_MAX + 1];
struct sigaction g_previous_actions[NSIG];

void RemoveHiddenFileAndEnd(int signal_number) {
  ::unlinkat(g_folder_fd, g_hidden_name, 0);
  // SA_RESETHAND has put back the default action: the signal, raised again,
  // ends the process as it would have, and its status shows the signal.
  ::raise(signal_number);
}

class PosixInterruptions : public Interruptions {
 public:
  // A signal the process ignores (nohup's SIGHUP, a SIGXFSZ ignored so that
  // oversized writes fail) stays ignored.
  void RemoveOnInterruption(const Folder& folder, const std::string& name) override {
    if (name.size() > NAME_MAX) return;
    g_folder_fd = PosixFolder::FdOf(folder);
    std::memcpy(g_hidden_name, name.c_str(), name.size() + 1);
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

  void StopRemovingOnInterruption() override {
    ForEachCaughtSignal(
        [](int signal_number) { sigaction(signal_number, &g_previous_actions[signal_number], nullptr); });
    g_hidden_name[0] = '\0';
    g_folder_fd = -1;
  }

  // (pthread_sigmask fails only on invalid arguments, which these are not.)
  void Hold() override {
    if (holds_++ > 0) return;
    const sigset_t caught = CaughtSignalSet();
    pthread_sigmask(SIG_BLOCK, &caught, &before_hold_);
  }

  void Release() override {
    if (--holds_ > 0) return;
    pthread_sigmask(SIG_SETMASK, &before_hold_, nullptr);
  }

 private:
  int holds_ = 0;
  sigset_t before_hold_;
};

}  // namespace

Interruptions& DefaultInterruptions() {
  static PosixInterruptions interruptions;
  return interruptions;
}

}  // namespace trackjoin
