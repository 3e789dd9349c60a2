// A few threads that take jobs off the thread that hands them out.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace nuvra {

// Hands out jobs and waits for groups of them. Where and when a job runs is
// the crew's choice, so a caller must not rely on any order among the jobs
// of a group, nor between groups; it learns how each went from what the job
// itself records.
class Crew {
 public:
  // The jobs handed out for one purpose, to be waited for together. Only
  // the crew reads or changes it.
  struct Group {
    std::size_t unfinished = 0;
  };

  virtual ~Crew() = default;
  // The job may run at once on this thread, or later on any thread.
  virtual void post(Group& group, std::function<void()> job) = 0;
  // Returns once every job posted to `group` has finished.
  virtual void wait(Group& group) = 0;
};

// Up to `threads` threads, started with the first job, so that a run with
// nothing to hand out starts none; with 0, or if no thread can be started,
// every job runs at once on the caller's thread. At most `queueLimit` jobs
// wait: beyond that the caller runs the job itself, which keeps the memory of
// a long removal bounded and the caller busy. A thread that waits for a group
// takes jobs off the queue meanwhile. The destructor finishes the queue and
// joins the threads.
class ThreadCrew final : public Crew {
 public:
  explicit ThreadCrew(std::size_t threads, std::size_t queueLimit = 64)
      : wanted_(threads), queueLimit_(queueLimit) {}
  ThreadCrew(const ThreadCrew&) = delete;
  ThreadCrew& operator=(const ThreadCrew&) = delete;
  ~ThreadCrew() override;

  void post(Group& group, std::function<void()> job) override;
  void wait(Group& group) override;

 private:
  struct Job {
    Group* group;
    std::function<void()> work;
  };

  void start();
  void work();
  // Runs `job` with the lock released, then counts it finished.
  void run(std::unique_lock<std::mutex>& lock, Job job);

  std::size_t wanted_;
  std::size_t queueLimit_;
  std::mutex mutex_;
  std::condition_variable jobsWaiting_;
  std::condition_variable jobFinished_;
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  bool started_ = false;
  bool stopping_ = false;
};

}  // namespace nuvra
