#pragma once
// Signals held off while the ID file is in a state a signal must not end
// the run in: a new file with a name of its own, or the file part written.

#include <signal.h>

// Blocks every signal that can be blocked while it lives (SIGKILL and
// SIGSTOP cannot); one that came meanwhile is delivered when it ends.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t held;
    sigfillset(&held);
    sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~HeldSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_;
};
