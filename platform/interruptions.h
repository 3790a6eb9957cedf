// The interruptions that end a process from outside: POSIX's signals from a
// terminal, kill, a timer, a limit or a closed pipe; Windows's console
// events (Ctrl+C, Ctrl+Break, a closed console, logoff, shutdown); in the web
// package, a signal to its command or an abort of joinFiles. One
// implementation per platform, beside its Env: interruptions_posix.cc,
// interruptions_windows.cc, web/wasm/interruptions_node.cc.
#ifndef TRACKJOIN_INTERRUPTIONS_H_
#define TRACKJOIN_INTERRUPTIONS_H_

#include <string>

#include "env.h"

namespace trackjoin {

class Interruptions {
 public:
  virtual ~Interruptions() = default;

  // While |name| in |folder| (a folder of the platform's Env) is set, an
  // interruption removes it and then ends the process as it would have. One
  // name at a time per process; set and cleared with interruptions held.
  virtual void RemoveOnInterruption(const Folder& folder, const std::string& name) = 0;
  virtual void StopRemovingOnInterruption() = 0;
  // Held interruptions wait: they come once released, or never, when the
  // process exits first. Holds nest.
  virtual void Hold() = 0;
  virtual void Release() = 0;
};

// The platform's interruptions. Lives for the whole process.
Interruptions& DefaultInterruptions();

// Holds interruptions while it lives.
class InterruptionsHeld {
 public:
  explicit InterruptionsHeld(Interruptions& interruptions) : interruptions_(interruptions) { interruptions_.Hold(); }
  ~InterruptionsHeld() { interruptions_.Release(); }
  InterruptionsHeld(const InterruptionsHeld&) = delete;
  InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;

 private:
  Interruptions& interruptions_;
};

}  // namespace trackjoin

#endif  // TRACKJOIN_INTERRUPTIONS_H_
