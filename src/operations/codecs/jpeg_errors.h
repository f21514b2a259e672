// libjpeg's errors, for all our libjpeg code (the encoder, the transcoder and
// the row decoder): libjpeg reports a fatal error by calling error_exit, which
// must not return, so it jumps back to the caller's setjmp, whose frame holds
// only C structs. Warnings (level -1: corrupt or short data) are counted; the
// caller decides what they mean.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace sheafly {

struct JpegErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  int warnings = 0;
  char message[JMSG_LENGTH_MAX] = {};

  /// libjpeg's standard manager with the jump and the count in place, for a
  /// compress or decompress struct's `err`.
  jpeg_error_mgr* install();
};

}  // namespace sheafly
