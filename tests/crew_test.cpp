#include "crew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace nuvra {
namespace {

// Groups inside groups, as a walk leaves directories: every job runs exactly
// once, and waiting for a group returns only once all of its jobs are done,
// whoever ran them.
TEST(ThreadCrew, WaitReturnsOnlyWhenTheGroupsJobsAreDone) {
  struct Case {
    const char* why;
    std::size_t threads;
    std::size_t queueLimit;
  };
  const std::vector<Case> cases = {
      {"no threads: all on the caller", 0, 64},
      {"one thread", 1, 64},
      {"three threads", 3, 64},
      {"a queue of one: the caller runs most jobs", 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    constexpr int kGroups = 20;
    constexpr int kJobs = 50;
    std::vector<std::atomic<int>> done(kGroups);
    {
      ThreadCrew crew(c.threads, c.queueLimit);
      std::vector<Crew::Group> groups(kGroups);
      // Hands out every group before waiting for any, then waits from the
      // last to the first, as a walk comes back up.
      for (int g = 0; g < kGroups; ++g) {
        for (int j = 0; j < kJobs; ++j) {
          crew.post(groups[static_cast<std::size_t>(g)],
                    [&done, g] { done[static_cast<std::size_t>(g)].fetch_add(1); });
        }
      }
      for (int g = kGroups - 1; g >= 0; --g) {
        crew.wait(groups[static_cast<std::size_t>(g)]);
        EXPECT_EQ(done[static_cast<std::size_t>(g)].load(), kJobs) << "group " << g;
      }
    }
    for (const std::atomic<int>& count : done) {
      EXPECT_EQ(count.load(), kJobs);
    }
  }
}

TEST(ThreadCrew, WithoutThreadsEveryJobRunsAtOnceOnTheCaller) {
  ThreadCrew crew(0);
  Crew::Group group;
  bool ran = false;
  std::thread::id where;
  crew.post(group, [&] {
    ran = true;
    where = std::this_thread::get_id();
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(where, std::this_thread::get_id());
  crew.wait(group);
}

// While the threads are busy and the queue is full, the caller does the next
// job itself: a walk much faster than its crew never piles up jobs.
TEST(ThreadCrew, AFullQueueMakesTheCallerRunTheJob) {
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  int blocked = 0;
  ThreadCrew crew(1, 1);
  Crew::Group group;
  // The one thread takes the first job and holds on to it.
  crew.post(group, [&] {
    std::unique_lock<std::mutex> lock(mutex);
    ++blocked;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return blocked == 1; });
  }
  std::thread::id queued;
  std::thread::id overflow;
  crew.post(group, [&] { queued = std::this_thread::get_id(); });    // fills the queue
  crew.post(group, [&] { overflow = std::this_thread::get_id(); });  // runs here, now
  EXPECT_EQ(overflow, std::this_thread::get_id());
  {
    const std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  crew.wait(group);
  EXPECT_NE(queued, std::thread::id());
}

}  // namespace
}  // namespace nuvra
