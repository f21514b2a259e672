// libjpeg's errors, for all our libjpeg code (the encoder, the transcoder and
// the row decoder): libjpeg reports a fatal error by calling error_exit, which
// must not return, so it jumps back to the caller's setjmp, whose frame holds
// only C structs. Warnings (level -1: corrupt or short data) are counted; the
// caller decides what they mean. A job's stop leaves the same way: libjpeg's
// progress monitor, which it calls between rows and passes, jumps back once
// the stop is asked for, so that a large image need not be finished first.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace sheafly {

class StopToken;

struct JpegErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  int warnings = 0;
  char message[JMSG_LENGTH_MAX] = {};
  const StopToken* stop = nullptr;  ///< watched once `watch_stop` is called
  bool stopped = false;             ///< the jump was the stop's, not an error's
  jpeg_progress_mgr progress = {};

  explicit JpegErrors(const StopToken* stop = nullptr) : stop(stop) {}

  /// libjpeg's standard manager with the jump and the count in place, for a
  /// compress or decompress struct's `err`.
  jpeg_error_mgr* install();
  /// Has the struct (made already: jpeg_create_* clears `progress`) jump
  /// back between rows and passes once the stop is asked for.
  void watch_stop(j_common_ptr cinfo);
  /// Throws JobStopped when the stop ended the coding. Outside the setjmp
  /// frame, with the struct destroyed.
  void throw_if_stopped() const;
};

}  // namespace sheafly
