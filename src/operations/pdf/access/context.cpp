// The base MuPDF context, made once, and the per-thread clones.
#include <mutex>
#include <string>
#include <utility>

#include "operations/failure_texts.h"

#include "operations/pdf/access/call.h"

namespace sheafly::pdf {
namespace {

// MuPDF takes FZ_LOCK_ALLOC for every reference it keeps or drops and around
// every allocation and free (malloc runs under it, and may take a while or be
// preempted there), so a waiter must sleep rather than spin: std::mutex
// does, in the kernel (a futex), and costs nothing beyond an atomic exchange
// while no one waits.
std::mutex mupdf_locks[FZ_LOCK_MAX];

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
  fz_set_user_context(ctx_, this);
}

void note_output_failure(fz_context* ctx, int error_number) {
  if (auto* owner = static_cast<Context*>(fz_user_context(ctx))) owner->mark_output_failure(error_number);
}

void throw_caught(fz_context* ctx) {
  const std::string message = fz_caught_message(ctx);
  if (fz_caught(ctx) == FZ_ERROR_MEMORY)
    throw OutOfMemoryError(failure_text(Failure::out_of_memory, "", message));
  auto* owner = static_cast<Context*>(fz_user_context(ctx));
  if (const int err = owner ? owner->take_output_failure() : 0) throw OutputError(err, message);
  throw Error(message);
}

int Context::warning_count() {
  fz_flush_warnings(ctx_);  // a repeated warning is held back until flushed
  return warnings_;
}

void Context::forget_warnings(int count) {
  fz_flush_warnings(ctx_);
  warnings_ = count;
}

Context::~Context() { fz_drop_context(ctx_); }

}  // namespace sheafly::pdf
