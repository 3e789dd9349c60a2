#include "crew.h"

#include <system_error>

namespace nuvra {

ThreadCrew::~ThreadCrew() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  jobsWaiting_.notify_all();
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

void ThreadCrew::start() {
  // To its user the program stays one sequence of steps: one answer awaited,
  // one child awaited, one sequence of lines. These threads only take over
  // work a caller hands out and waits for; the caller takes up what they
  // found in its own order, so no line, failure or status depends on them.
  started_ = true;
  threads_.reserve(wanted_);
  for (std::size_t i = 0; i < wanted_; ++i) {
    // A thread that cannot be started (no memory, a job object's limit) only
    // means fewer hands: the caller runs what the others do not.
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

void ThreadCrew::post(Group& group, std::function<void()> job) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!started_) {
    start();
  }
  ++group.unfinished;
  if (threads_.empty() || queue_.size() >= queueLimit_) {
    run(lock, Job{&group, std::move(job)});
    return;
  }
  queue_.push_back(Job{&group, std::move(job)});
  lock.unlock();
  jobsWaiting_.notify_one();
}

void ThreadCrew::wait(Group& group) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (group.unfinished != 0) {
    if (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      run(lock, std::move(job));
    } else {
      jobFinished_.wait(lock);
    }
  }
}

void ThreadCrew::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    jobsWaiting_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) {
      return;  // stopping, and nothing left
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    run(lock, std::move(job));
  }
}

void ThreadCrew::run(std::unique_lock<std::mutex>& lock, Job job) {
  lock.unlock();
  {
    // Whatever the job holds goes before the group is told it is done.
    const std::function<void()> task = std::move(job.work);
    task();
  }
  lock.lock();
  --job.group->unfinished;
  jobFinished_.notify_all();
}

}  // namespace nuvra
