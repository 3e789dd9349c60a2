#include "deadline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "patience.h"

namespace nuvra {
namespace {

using std::chrono::milliseconds;

// A clock whose every sleep lasts a whole timer tick, however short it was
// asked to be, as Windows' default 15.6 ms tick makes it.
class TickingClock final : public Clock {
 public:
  explicit TickingClock(milliseconds tick) : tick_(tick) {}
  void sleep(milliseconds duration) override {
    elapsed += std::max(duration, tick_);
    ++sleeps;
  }
  milliseconds now() override { return elapsed; }
  milliseconds elapsed{1000};
  int sleeps = 0;

 private:
  milliseconds tick_;
};

TEST(Deadline, AWaitEndsWithinItsTimeHoweverLongASleepLasts) {
  struct Row {
    const char* why;
    milliseconds tick;
    milliseconds limit;
  };
  const std::vector<Row> rows = {
      {"Windows' default tick, the wipe's half second", milliseconds(16), milliseconds(500)},
      {"the same, the cancel's second", milliseconds(16), milliseconds(1000)},
      {"Wine's millisecond", milliseconds(1), milliseconds(500)},
      {"a tick longer than the wait", milliseconds(50), milliseconds(20)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    TickingClock clock(row.tick);
    const milliseconds start = clock.elapsed;
    Deadline deadline(clock, row.limit);
    int tries = 1;
    while (deadline.waitAMoment()) {
      ++tries;
    }
    const milliseconds took = clock.elapsed - start;
    EXPECT_GE(took, row.limit) << "gave up early";
    EXPECT_LT(took, row.limit + row.tick) << "more than one sleep past the deadline";
    EXPECT_EQ(tries, clock.sleeps + 1);
  }
}

// Once the deadline has passed, nothing more is waited.
TEST(Deadline, APassedDeadlineWaitsNoMore) {
  TickingClock clock(milliseconds(16));
  Deadline deadline(clock, milliseconds(0));
  EXPECT_FALSE(deadline.waitAMoment());
  EXPECT_EQ(clock.sleeps, 0);
}

// The run's patience is spent by the clock too: on a machine where every
// sleep lasts far longer than asked (a long timer tick, a loaded machine),
// the retries stop once the budget's time has passed, not after the number
// of waits that would fill it had each lasted what was asked.
TEST(Patience, SpendsWhatEachWaitReallyTook) {
  const std::vector<milliseconds> ticks = {milliseconds(1), milliseconds(16), milliseconds(500)};
  for (const milliseconds tick : ticks) {
    SCOPED_TRACE(tick.count());
    TickingClock clock(tick);
    const milliseconds start = clock.elapsed;
    Patience patience(clock);
    unsigned retry = 0;
    while (patience.waitBeforeRetry(retry)) {
      ++retry;
    }
    const milliseconds took = clock.elapsed - start;
    EXPECT_GE(took, Patience::kBudget) << "gave up early";
    EXPECT_LT(took, Patience::kBudget + tick) << "more than one sleep past the budget";
  }
}

}  // namespace
}  // namespace nuvra
