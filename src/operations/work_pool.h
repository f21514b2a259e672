// Worker threads for the parts of an operation that run on every core:
// compress decodes and encodes its images on one pool, and its final write
// deflates the document's streams on another. A pool lives for one phase: the
// codecs keep a scratch buffer on each thread, which goes with the thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace sheafly {

class WorkPool {
 public:
  /// One thread for each core, at most 8.
  static unsigned default_threads();

  /// `memory_budget`: what the running tasks may hold at once (see submit).
  /// A pool of no threads runs each task on the caller, at once: for work
  /// too small to be worth a thread's start.
  explicit WorkPool(unsigned threads = default_threads(),
                    std::size_t memory_budget = std::numeric_limits<std::size_t>::max());
  /// Lets the running tasks end and joins the threads; tasks still queued never run.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  unsigned threads() const { return static_cast<unsigned>(workers_.size()); }

  /// Queues `task`, which holds about `memory` bytes while it runs. Of the
  /// queued tasks that fit beside the running ones within the budget, the one
  /// that holds the most starts first, so that no large one is left to run
  /// alone at the end; one that fits nowhere waits until nothing runs, without
  /// holding a thread back from the smaller ones. The future tells when it is
  /// done, and gives what it threw.
  std::future<void> submit(std::function<void()> task, std::size_t memory = 0);

  /// Runs `work` once for each thread of the pool, side by side where the
  /// threads are free, and waits until every run has returned; then throws
  /// the first failure, if any.
  void run_in_parallel(const std::function<void()>& work);

 private:
  struct Queued {
    std::packaged_task<void()> task;
    std::size_t memory = 0;
  };
  std::deque<Queued>::iterator startable();
  void serve();
  void stop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Queued> queue_;
  bool closing_ = false;
  const std::size_t memory_budget_;
  std::size_t running_memory_ = 0;
  std::vector<std::thread> workers_;
};

}  // namespace sheafly
