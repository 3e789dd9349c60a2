#include "progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fake_platform.h"
#include "messages.h"

namespace nuvra {
namespace {

using namespace std::chrono_literals;

TEST(GroupedNumber, PutsACommaBetweenThousands) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0"},
      {999, "999"},     // no separator yet
      {1000, "1,000"},  // the first one
      {34567, "34,567"},
      {1234567, "1,234,567"},                                 // more than one
      {18446744073709551615u, "18,446,744,073,709,551,615"},  // the largest count
  };
  for (const auto& [number, text] : cases) {
    EXPECT_EQ(groupedNumber(number), text);
  }
  EXPECT_EQ(removalProgressMessage(1), "  1 entry removed");
  EXPECT_EQ(removalProgressMessage(34567), "  34,567 entries removed");
}

// The line appears only on a console and only after the first second, at
// most every quarter second, and is wiped at the end with the cursor back at
// the start of the line.
TEST(ProgressLine, ShowsOnAConsoleAfterASecondAndWipesItself) {
  // Built by appending: GCC 12 at -O3 warns wrongly (-Wrestrict) about
  // "literal" + std::string here.
  const auto shown = [](std::uint64_t removed) {
    std::string text(1, '\r');
    return text.append(removalProgressMessage(removed));
  };
  const auto wiped = [](std::uint64_t removed) {
    std::string text(1, '\r');
    return text.append(removalProgressMessage(removed).size(), ' ').append(1, '\r');
  };
  struct Case {
    const char* why;
    bool console;
    std::vector<std::pair<std::chrono::milliseconds, std::uint64_t>> updates;  // at, removed
    std::string out;
  };
  const std::vector<Case> cases = {
      {"a file or a pipe: nothing, however long", false, {{1500ms, 100}, {3000ms, 200}}, ""},
      {"done within the first second: nothing", true, {{10ms, 5}, {999ms, 90}}, ""},
      {"shown from one second on, a few times a second",
       true,
       {{500ms, 50}, {1000ms, 100}, {1100ms, 110}, {1249ms, 120}, {1250ms, 1500}},
       shown(100) + shown(1500) + wiped(1500)},
      {"shown once, then wiped", true, {{1200ms, 100}}, shown(100) + wiped(100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testing::FakePlatform platform;
    platform.consoleOutput = c.console;
    ProgressLine line(platform);
    for (const auto& [at, removed] : c.updates) {
      platform.files().clock.elapsed = at;
      line.update(removed);
    }
    line.clear();
    line.clear();  // a second wipe writes nothing
    EXPECT_EQ(platform.out, c.out);
  }
}

// Ctrl+C during the removal ends the process from another thread, and the
// system's handler writes nothing: what stands on the status line's row then
// stays, and the shell's next output would join it ("  17,760 entries
// removedSTATUS=0"). So while the line shows, an interrupt wipes it first;
// once it is wiped, an interrupt has nothing to write.
TEST(ProgressLine, AnInterruptWhileItShowsWipesIt) {
  const std::string wipeOfLongest =
      std::string(1, '\r').append(removalProgressMessage(12345).size(), ' ').append(1, '\r');
  struct Case {
    const char* why;
    std::vector<std::pair<std::chrono::milliseconds, std::uint64_t>> updates;  // at, removed
    bool cleared;
    std::string afterInterrupt;  // what the interrupt adds to standard output
  };
  const std::vector<Case> cases = {
      {"nothing shown yet: nothing to wipe", {{500ms, 50}}, false, ""},
      {"shown: wiped as wide as the widest count shown",
       {{1000ms, 999}, {1500ms, 12345}},
       false,
       wipeOfLongest},
      {"shown and wiped by the run: nothing more", {{1000ms, 12345}}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testing::FakePlatform platform;
    platform.consoleOutput = true;
    ProgressLine line(platform);
    for (const auto& [at, removed] : c.updates) {
      platform.files().clock.elapsed = at;
      line.update(removed);
    }
    if (c.cleared) {
      line.clear();
    }
    const std::string before = platform.out;
    platform.interrupt();  // the run went ahead: the process ends
    EXPECT_TRUE(platform.endedByInterrupt);
    EXPECT_EQ(platform.out.substr(before.size()), c.afterInterrupt);
  }
}

}  // namespace
}  // namespace nuvra
