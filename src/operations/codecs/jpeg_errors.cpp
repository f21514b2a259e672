#include "operations/codecs/jpeg_errors.h"

namespace sheafly {
namespace {

extern "C" void jump_on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

extern "C" void count_warning(j_common_ptr cinfo, int level) {
  if (level < 0) ++reinterpret_cast<JpegErrors*>(cinfo->err)->warnings;
}

}  // namespace

jpeg_error_mgr* JpegErrors::install() {
  jpeg_std_error(&pub);
  pub.error_exit = jump_on_error;
  pub.emit_message = count_warning;
  return &pub;
}

}  // namespace sheafly
