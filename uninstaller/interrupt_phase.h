// What Ctrl+C and Ctrl+Break do, decided by one phase that the run and the
// interrupt change atomically, so that an interrupt cannot fall between two
// checks: while the question waits it is caught, remembered, and ends the
// read; before the run asks and once it has gone ahead, it is left to the
// system's default, which ends the process. The console's handler runs on a
// thread of its own that the system starts.
#pragma once

#include <atomic>

namespace nuvra {

class InterruptPhase {
 public:
  // The question is about to be asked: interrupts are caught from now on.
  void ask();
  // The run goes ahead: false when an interrupt was caught first, which then
  // stays caught.
  bool goAhead();
  // An interrupt arrives: true when it is caught (the read in progress, and
  // every later one, ends with nothing read), false when it ends the
  // process.
  bool interrupt();
  // Whether an interrupt has been caught.
  [[nodiscard]] bool interrupted() const;

 private:
  enum class Phase { Default, Asking, Interrupted, GoingAhead };
  std::atomic<Phase> phase_{Phase::Default};
};

}  // namespace nuvra
