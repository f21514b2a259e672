/*
 * Turns a stop request into an exception and hands the callback each report with the largest
 * fraction so far.
 */
#include "operations/progress.h"

#include <algorithm>

#include "operations/error.h"

namespace sheafly {

void StopToken::check() const {
  if (requested()) throw JobStopped();
}

void JobProgress::report(Stage stage, double fraction, int done, int total) {
  check_stop();
  // 0.3 reported after 0.5 goes out as 0.5.
  shown_ = std::max(shown_, fraction);
  stage_ = stage;
  if (callback_) callback_({shown_, stage, done, total, file_, files_});
}

void JobProgress::finish() {
  shown_ = 1.0;
  if (callback_) callback_({1.0, stage_, 0, 0, 0, 0});
}

}  // namespace sheafly
