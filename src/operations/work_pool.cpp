#include "operations/work_pool.h"

#include <algorithm>
#include <utility>

namespace sheafly {

unsigned WorkPool::default_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

WorkPool::WorkPool(unsigned threads, std::size_t memory_budget) : memory_budget_(memory_budget) {
  try {
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { serve(); });
  } catch (...) {
    stop();  // the threads already started are joined
    throw;
  }
}

WorkPool::~WorkPool() { stop(); }

void WorkPool::stop() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    queue_.clear();  // after a failure nobody waits for what is still queued
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

std::future<void> WorkPool::submit(std::function<void()> task, std::size_t memory) {
  std::packaged_task<void()> packaged(std::move(task));
  std::future<void> done = packaged.get_future();
  if (workers_.empty()) {
    packaged();  // a failure goes into the future
    return done;
  }
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(packaged), memory});
  }
  wake_.notify_all();
  return done;
}

void WorkPool::run_in_parallel(const std::function<void()>& work) {
  std::vector<std::future<void>> parts;
  for (unsigned i = 0; i < std::max(threads(), 1u); ++i) parts.push_back(submit(work));
  // Every part has ended before anything it uses can go away.
  for (std::future<void>& part : parts) part.wait();
  for (std::future<void>& part : parts) part.get();
}

// The largest queued task that fits beside the running ones; when none
// runs, the largest of all (it runs alone, whatever it holds).
std::deque<WorkPool::Queued>::iterator WorkPool::startable() {
  const std::size_t room = memory_budget_ - std::min(running_memory_, memory_budget_);
  auto best = queue_.end();
  for (auto it = queue_.begin(); it != queue_.end(); ++it)
    if ((running_memory_ == 0 || it->memory <= room) && (best == queue_.end() || it->memory > best->memory))
      best = it;
  return best;
}

void WorkPool::serve() {
  for (;;) {
    Queued next;
    {
      std::unique_lock lock(mutex_);
      auto chosen = queue_.end();
      wake_.wait(lock, [&] { return closing_ || (chosen = startable()) != queue_.end(); });
      if (closing_) return;
      next = std::move(*chosen);
      queue_.erase(chosen);
      running_memory_ += next.memory;
    }
    next.task();  // a failure goes into the task's future
    {
      std::lock_guard lock(mutex_);
      running_memory_ -= next.memory;
    }
    wake_.notify_all();
  }
}

}  // namespace sheafly
