// A wait meant to last a time, bounded by a deadline read from the clock, not
// by a count of sleeps: a short sleep lasts a timer tick on Windows, 15.6 ms
// by default, so that 500 sleeps of a millisecond can take nearly eight
// seconds there (Wine's tick is a millisecond, which hides it).
#pragma once

#include <chrono>

#include "platform.h"

namespace nuvra {

class Deadline {
 public:
  // Passes `limit` from now, as `clock` tells it.
  Deadline(Clock& clock, std::chrono::milliseconds limit);

  // Waits a moment before the next try; false, without waiting, once the
  // deadline has passed. A wait ends at most one sleep after the deadline.
  bool waitAMoment();

 private:
  Clock& clock_;
  std::chrono::milliseconds end_;
};

}  // namespace nuvra
