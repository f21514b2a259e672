// The worker pool under compress's images and its final write: the memory
// budget holds, and a failure reaches the caller only once every part is done.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "operations/work_pool.h"

namespace sheafly {
namespace {

TEST(WorkPool, RunningTasksStayWithinTheBudgetAndTheLargestStartsFirst) {
  constexpr unsigned threads = 4;
  constexpr std::size_t budget = 100;
  std::mutex mutex;
  std::size_t held = 0;
  bool over_budget_with_others = false;
  std::vector<std::size_t> started;
  {
    WorkPool pool(threads, budget);
    // Every worker waits until all the tasks are queued, so that each then
    // chooses among all of them.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::future<void>> done;
    for (unsigned i = 0; i < threads; ++i) done.push_back(pool.submit([released] { released.wait(); }));
    for (std::size_t memory : {10, 60, 30, 150, 60, 40, 20}) {
      done.push_back(pool.submit(
          [&, memory] {
            {
              std::lock_guard lock(mutex);
              started.push_back(memory);
              held += memory;
              // Beyond the budget only when it runs alone.
              if (held > budget && held != memory) over_budget_with_others = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::lock_guard lock(mutex);
            held -= memory;
          },
          memory));
    }
    release.set_value();
    for (std::future<void>& task : done) task.get();
  }
  EXPECT_FALSE(over_budget_with_others);
  ASSERT_EQ(started.size(), 7u);
  EXPECT_EQ(started.front(), 150u);
}

TEST(WorkPool, ATaskThatDoesNotFitYetLeavesTheThreadToSmallerOnes) {
  constexpr std::size_t budget = 100;
  WorkPool pool(2, budget);
  // 60 runs until the 30 has run beside it; the 70 never fits beside the 60,
  // and used to hold the other thread until the 60 ended.
  std::promise<void> small_ran;
  std::shared_future<void> small_done = small_ran.get_future().share();
  std::promise<void> first_started;
  std::future<void> first = pool.submit(
      [&, small_done] {
        first_started.set_value();
        EXPECT_EQ(small_done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      },
      60);
  first_started.get_future().wait();
  std::future<void> large = pool.submit([] {}, 70);
  std::future<void> small = pool.submit([&] { small_ran.set_value(); }, 30);
  small.get();
  first.get();
  large.get();
}

// Tasks arrive and wait for each other: only tasks that run side by side all
// arrive. Should they run one after another, none returns before the timeout
// and the test fails.
class Meeting {
 public:
  explicit Meeting(int expected) : expected_(expected) {}
  /// True once `expected` have arrived, false when they did not within 30 s.
  bool arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (++arrived_ == expected_) all_here_.notify_all();
    return all_here_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived_ >= expected_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_here_;
  const int expected_;
  int arrived_ = 0;
};

TEST(WorkPool, TasksThatFitTheBudgetTogetherRunSideBySide) {
  WorkPool pool(4, 100);
  Meeting three(3);  // 50 + 30 + 20 fill the budget exactly
  std::vector<std::future<void>> done;
  for (std::size_t memory : {50, 30, 20})
    done.push_back(pool.submit([&] { EXPECT_TRUE(three.arrive_and_wait()); }, memory));
  for (std::future<void>& task : done) task.get();

  Meeting all(static_cast<int>(pool.threads()));
  pool.run_in_parallel([&] { EXPECT_TRUE(all.arrive_and_wait()); });
}

TEST(WorkPool, EveryPartRunsAndTheFailureComesAfterAllHaveEnded) {
  WorkPool pool(3);
  std::atomic<int> ran{0}, ended{0};
  try {
    pool.run_in_parallel([&] {
      if (ran++ == 0) throw std::runtime_error("part failed");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ++ended;
    });
    ADD_FAILURE() << "no failure reported";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "part failed");
  }
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(ended, 2);
}

TEST(WorkPool, APoolOfNoThreadsRunsEachTaskOnTheCallerAtOnce) {
  WorkPool pool(0);
  std::thread::id ran_on;
  std::future<void> done = pool.submit([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_THROW(pool.submit([] { throw std::runtime_error("task failed"); }).get(), std::runtime_error);
  int parts = 0;
  pool.run_in_parallel([&] { ++parts; });
  EXPECT_EQ(parts, 1);
}

}  // namespace
}  // namespace sheafly
