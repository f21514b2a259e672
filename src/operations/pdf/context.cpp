// The base MuPDF context, made once, and the per-thread clones.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "operations/pdf/call.h"

namespace sheafly::pdf {
namespace {

// MuPDF takes a lock for every reference it keeps or drops, nearly always
// uncontended: one atomic exchange each way here, where std::mutex costs two
// calls into the thread library. Waiters sleep in the kernel (a futex) as
// they would on a mutex (the third mutex of Drepper's "Futexes Are Tricky").
// States: 0 free, 1 held, 2 held and perhaps waited for.
class Lock {
 public:
  void lock() {
    int state = 0;
    if (state_.compare_exchange_strong(state, 1, std::memory_order_acquire)) return;
    if (state != 2) state = state_.exchange(2, std::memory_order_acquire);
    while (state != 0) {
      syscall(SYS_futex, &state_, FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
      state = state_.exchange(2, std::memory_order_acquire);
    }
  }
  void unlock() {
    if (state_.exchange(0, std::memory_order_release) == 2)
      syscall(SYS_futex, &state_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }

 private:
  std::atomic<int> state_{0};  // the futex word itself
  static_assert(sizeof(state_) == sizeof(int) && std::atomic<int>::is_always_lock_free);
};

Lock mupdf_locks[FZ_LOCK_MAX];

void lock(void*, int which) { mupdf_locks[which].lock(); }
void unlock(void*, int which) { mupdf_locks[which].unlock(); }

// MuPDF would print its errors and warnings on stderr; errors reach the user
// as exceptions instead, and warnings are only counted.
void print_nothing(void*, const char*) {}
void count_warning(void* counter, const char*) { ++*static_cast<int*>(counter); }

void silence(fz_context* ctx, int* warning_counter) {
  fz_set_error_callback(ctx, print_nothing, nullptr);
  if (warning_counter)
    fz_set_warning_callback(ctx, count_warning, warning_counter);
  else
    fz_set_warning_callback(ctx, print_nothing, nullptr);
}

fz_context* base_context() {
  static fz_context* base = [] {
    static fz_locks_context locks{nullptr, lock, unlock};
    fz_context* ctx = fz_new_context(nullptr, &locks, FZ_STORE_DEFAULT);
    if (!ctx) throw Error("cannot create MuPDF context");
    silence(ctx, nullptr);
    return ctx;
  }();
  return base;
}

}  // namespace

Context::Context() : ctx_(fz_clone_context(base_context())) {
  if (!ctx_) throw Error("cannot create MuPDF context");
  silence(ctx_, &warnings_);
}

int Context::warning_count() {
  fz_flush_warnings(ctx_);  // a repeated warning is held back until flushed
  return warnings_;
}

Context::~Context() { fz_drop_context(ctx_); }

}  // namespace sheafly::pdf
