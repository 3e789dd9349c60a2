// Refusals that may last only a moment, and the run's patience with them.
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

// Whether a failure to open, remove or move an entry says that it is gone,
// or that someone else has already set its deletion going (the application's
// updater cleaning up, a second uninstaller at work): what the user asked for
// has happened, and it counts as removed.
bool vanished(const SystemError& error);

// Whether a refusal may last only a moment, so that trying again a little
// later may succeed: a file someone holds open, "access denied" for a reason
// other than the read-only attribute (which the platform deals with itself),
// and a directory whose last entries are still on their way out.
bool mayPass(const SystemError& error);

// Whether an attempt that failed with `failure` is to be made again, as retry
// number `retry` (0 first): when the failure may pass and `patience` (null:
// none) lasts; the wait is over when this returns true. Every wait-and-retry
// of the removal asks here.
bool waitToRetry(Patience* patience, const SystemError& failure, unsigned retry);

// The same for an attempt that may have succeeded (no failure): no retry then.
inline bool waitToRetry(Patience* patience, const std::optional<SystemError>& failure,
                        unsigned retry) {
  return failure && waitToRetry(patience, *failure, retry);
}

}  // namespace nuvra
