#include "patience.h"

#include <algorithm>

namespace nuvra {

bool mayPass(const SystemError& error) {
  return error.code == kErrorSharingViolation || error.code == kErrorAccessDenied ||
         error.code == kErrorDirNotEmpty;
}

// A name that lingers until the other side lets go keeps its folder from
// going; that folder is waited for like any other.
bool vanished(const SystemError& error) {
  return error.code == kErrorFileNotFound || error.code == kErrorPathNotFound ||
         error.code == kErrorDeletePending;
}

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
  clock_.sleep(wait);
  remaining_ -= wait;
  return true;
}

bool waitToRetry(Patience* patience, const SystemError& failure, unsigned retry) {
  return patience != nullptr && mayPass(failure) && patience->waitBeforeRetry(retry);
}

}  // namespace nuvra
