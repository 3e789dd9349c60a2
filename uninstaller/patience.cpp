#include "patience.h"

#include <algorithm>

namespace nuvra {

bool mayPass(const SystemError& failure) {
  return failure.code == kErrorSharingViolation || failure.code == kErrorAccessDenied ||
         failure.code == kErrorDirNotEmpty;
}

// A name that lingers until the other side lets go keeps its folder from
// going; that folder is waited for like any other.
bool countsAsRemoved(const SystemError& failure) {
  return failure.code == kErrorFileNotFound || failure.code == kErrorPathNotFound ||
         failure.code == kErrorDeletePending;
}

bool mayBeRunningFile(const SystemError& refusal) { return refusal.code == kErrorAccessDenied; }

bool Patience::waitBeforeRetry(unsigned attempt) {
  if (remaining_.count() <= 0) {
    return false;
  }
  std::chrono::milliseconds previous{0};
  std::chrono::milliseconds wait{10};
  for (unsigned i = 0; i < attempt; ++i) {
    const std::chrono::milliseconds next = previous + wait;
    previous = wait;
    wait = next;
  }
  wait = std::min(wait, remaining_);
  // What the wait took, as the clock tells it, is what is spent: a short
  // sleep lasts a whole timer tick on Windows.
  const std::chrono::milliseconds before = clock_.now();
  clock_.sleep(wait);
  remaining_ -= std::max(wait, clock_.now() - before);
  return true;
}

bool waitToRetry(Patience* patience, const SystemError& failure, unsigned retry) {
  return patience != nullptr && mayPass(failure) && patience->waitBeforeRetry(retry);
}

std::optional<SystemError> retried(Patience* patience, std::optional<SystemError> failure,
                                   const Attempt& again) {
  for (unsigned retry = 0; failure && waitToRetry(patience, *failure, retry); ++retry) {
    failure = again();
  }
  return failure;
}

}  // namespace nuvra
