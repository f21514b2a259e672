/*
 * Replaces libjpeg's default handlers, so that a fatal error or a requested stop jumps to the
 * caller's setjmp with a message left in JpegErrors, while warnings only add to a count.
 */
#include "operations/codecs/jpeg_errors.h"

#include "operations/error.h"
#include "operations/progress.h"

namespace sheafly {
namespace {

extern "C" void jump_on_error(j_common_ptr cinfo) {
  // The cast works because pub is the first member, so its address is also that of the JpegErrors
  // object.
  auto* err = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

extern "C" void count_warning(j_common_ptr cinfo, int level) {
  if (level < 0) ++reinterpret_cast<JpegErrors*>(cinfo->err)->warnings;
}

extern "C" void jump_on_stop(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrors*>(cinfo->err);
  if (!err->stop || !err->stop->requested()) return;
  err->stopped = true;
  std::snprintf(err->message, sizeof err->message, "stopped");
  std::longjmp(err->jump, 1);
}

}  // namespace

jpeg_error_mgr* JpegErrors::install() {
  jpeg_std_error(&pub);
  pub.error_exit = jump_on_error;
  pub.emit_message = count_warning;
  return &pub;
}

void JpegErrors::watch_stop(j_common_ptr cinfo) {
  // Without a stop no monitor is installed, and libjpeg runs uninterrupted.
  if (!stop) return;
  progress.progress_monitor = jump_on_stop;
  cinfo->progress = &progress;
}

void JpegErrors::throw_if_stopped() const {
  if (stopped) throw JobStopped();
}

}  // namespace sheafly
