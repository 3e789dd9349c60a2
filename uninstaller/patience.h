// What a failure to remove an entry says (gone already, held for a moment,
// maybe a running program's file), and the run's patience with refusals.
#pragma once

#include <chrono>
#include <optional>

#include "error.h"
#include "platform.h"

namespace nuvra {

// How long, in all, one run may wait for entries that someone holds for a
// moment: a virus scanner or the search indexer opening a freshly touched
// file, or a deleted file lingering until its last handle closes. Waits
// follow a Fibonacci backoff from 10 ms until the budget is spent, so a file
// held for good costs the budget once, not once per entry.
class Patience {
 public:
  static constexpr std::chrono::milliseconds kBudget{2000};

  explicit Patience(Clock& clock, std::chrono::milliseconds budget = kBudget)
      : clock_(clock), remaining_(budget) {}

  // Waits before retry number `attempt` (0 first); false, without waiting,
  // once the budget is spent.
  bool waitBeforeRetry(unsigned attempt);

 private:
  Clock& clock_;
  std::chrono::milliseconds remaining_;
};

// Whether a failure to open, remove or move an entry says that it counts as
// removed: it is gone, or its folder is, or someone else has already set its
// deletion going (the application's updater cleaning up, a second
// uninstaller at work). What the user asked for has happened.
bool countsAsRemoved(const SystemError& failure);

// Whether a refusal to delete a file may be Windows keeping a running
// program's file: a file mapped as a program's image is refused with
// "access denied" under every one of its names, and can still be moved.
bool mayBeRunningFile(const SystemError& refusal);

// Whether a refusal may last only a moment, so that trying again a little
// later may succeed: a file someone holds open, "access denied" for a reason
// other than the read-only attribute (which the platform deals with itself),
// and a directory whose last entries are still on their way out.
bool mayPass(const SystemError& failure);

// One attempt at a step the removal may make again: its failure, or nullopt
// when it succeeded. It only refers to the caller's callable, which has to
// outlive it: one small call for each kind of step, where a std::function
// or a template would add a copy of the machinery to every caller.
class Attempt {
 public:
  template <typename Step>
  explicit Attempt(const Step& step)
      : step_(&step),
        call_([](const void* callable) { return (*static_cast<const Step*>(callable))(); }) {}

  std::optional<SystemError> operator()() const { return call_(step_); }

 private:
  const void* step_;
  std::optional<SystemError> (*call_)(const void*);
};

// Whether an attempt that failed with `failure` is to be made again, as retry
// number `retry` (0 first): when the failure may pass and `patience` (null:
// none) lasts; the wait is over when this returns true. Every wait-and-retry
// of the removal asks here.
bool waitToRetry(Patience* patience, const SystemError& failure, unsigned retry);

// The wait-and-retry of one step. `failure` is the first attempt's; while
// waitToRetry says so, makes `again`. Returns the last attempt's failure, or
// nullopt once one succeeded. (The walk's other shape retries a folder's
// pending entries in rounds, all of them in each.)
std::optional<SystemError> retried(Patience* patience, std::optional<SystemError> failure,
                                   const Attempt& again);

}  // namespace nuvra
