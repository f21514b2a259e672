// What a running job reports while it works, and how another thread asks it
// to stop.
#pragma once

#include <atomic>
#include <functional>

namespace sheafly {

/// What a job is doing.
enum class Stage {
  starting,  ///< nothing reported yet
  copying,   ///< merge: pages of input `file` of `files` copied
  splitting, ///< split: pages written
  scanning,  ///< compress: pages looked through for images
  encoding,  ///< compress: images re-encoded (or found not worth it)
  writing,   ///< the final write
  checking,  ///< what was written read back
};

/// One report of a running job.
struct Progress {
  double fraction = 0;  ///< of the whole job, 0..1; never goes back
  Stage stage = Stage::starting;
  int done = 0;   ///< of the stage's items (pages, images)
  int total = 0;  ///< the stage's items; 0 when it counts none
  int file = 0;   ///< merge: the input being copied, from 1; else 0
  int files = 0;  ///< merge: how many inputs there are
};

/// Called on the job's own thread with each report.
using ProgressCallback = std::function<void(const Progress&)>;

/// A stop asked for by another thread (the window's, a signal's); the job
/// sees it at its next check: between pages, images and write batches, and
/// inside a large image's decoding and encoding, between bands of rows.
class StopToken {
 public:
  /// Any thread; never waits.
  void request() noexcept { requested_.store(true, std::memory_order_relaxed); }
  bool requested() const noexcept { return requested_.load(std::memory_order_relaxed); }
  /// Throws JobStopped once a stop was asked for. Only on the job's own
  /// threads (its workers' included), and never from a callback of MuPDF or
  /// another C library.
  void check() const;

 private:
  std::atomic<bool> requested_{false};
};

/// The job's side of its reports: each checks for a stop first, and the
/// fraction passed on never goes back (after a new start from a repaired
/// input the bar stays where it was until the work passes it).
class JobProgress {
 public:
  /// Either may be absent.
  JobProgress(const ProgressCallback& callback, const StopToken* stop) : callback_(callback), stop_(stop) {}

  void check_stop() const {
    if (stop_) stop_->check();
  }
  /// Checks for a stop, then reports `stage` at `fraction` (or where the bar
  /// already is, if that is further) with `done` of `total` items.
  void report(Stage stage, double fraction, int done = 0, int total = 0);
  /// Merge: the input whose pages the next reports count, of how many.
  void set_file(int file, int files) {
    file_ = file;
    files_ = files;
  }
  /// 1.0, for a job that is done: no stop is checked any more.
  void finish();
  /// Where the bar is.
  double fraction() const { return shown_; }
  /// A stop asked for, or nothing; for workers that can only leave early.
  const StopToken* stop() const { return stop_; }

 private:
  const ProgressCallback& callback_;
  const StopToken* stop_;
  double shown_ = 0;
  Stage stage_ = Stage::starting;
  int file_ = 0, files_ = 0;
};

}  // namespace sheafly
