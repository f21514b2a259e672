#include "operations/codecs/jpeg_rows.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace sheafly {
namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return:
// it jumps back to a setjmp whose frame holds nothing with a destructor.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  int warnings = 0;
};

extern "C" void rows_jump_on_error(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings (level -1: corrupt or short data) are counted, trace messages ignored.
extern "C" void rows_count_warning(j_common_ptr cinfo, int level) {
  if (level < 0) ++reinterpret_cast<ErrorManager*>(cinfo->err)->warnings;
}

J_COLOR_SPACE colour_space_for(int components, J_COLOR_SPACE own) {
  switch (components) {
    case 1: return JCS_GRAYSCALE;
    case 3: return JCS_RGB;
    case 4: return JCS_CMYK;
  }
  return own;
}

}  // namespace

struct JpegRows::State {
  jpeg_decompress_struct info;
  ErrorManager err;
  bool made = false;
  bool failed = false;
};

JpegRows::JpegRows(const unsigned char* data, std::size_t size, int components) : state_(new State) {
  State& s = *state_;
  s.info.err = jpeg_std_error(&s.err.pub);
  s.err.pub.error_exit = rows_jump_on_error;
  s.err.pub.emit_message = rows_count_warning;
  if (setjmp(s.err.jump)) {
    s.failed = true;
    return;
  }
  jpeg_create_decompress(&s.info);
  s.made = true;
  jpeg_mem_src(&s.info, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
  jpeg_read_header(&s.info, TRUE);
  s.info.out_color_space = colour_space_for(components, s.info.jpeg_color_space);
  jpeg_start_decompress(&s.info);
}

JpegRows::~JpegRows() {
  if (state_->made) jpeg_destroy_decompress(&state_->info);
}

bool JpegRows::ok() const { return !state_->failed && state_->err.warnings == 0; }
int JpegRows::width() const { return ok() ? static_cast<int>(state_->info.output_width) : 0; }
int JpegRows::height() const { return ok() ? static_cast<int>(state_->info.output_height) : 0; }
int JpegRows::components() const { return ok() ? state_->info.output_components : 0; }

int JpegRows::read(unsigned char* out, int rows) {
  State& s = *state_;
  if (!ok()) return 0;
  const std::size_t row_bytes = static_cast<std::size_t>(s.info.output_width) * s.info.output_components;
  volatile int done = 0;
  if (setjmp(s.err.jump)) {
    s.failed = true;
    return 0;
  }
  JSAMPROW pointers[16];
  while (done < rows && s.info.output_scanline < s.info.output_height) {
    const int band = std::min(rows - done, 16);
    for (int i = 0; i < band; ++i) pointers[i] = out + (done + i) * row_bytes;
    done = done + static_cast<int>(jpeg_read_scanlines(&s.info, pointers, static_cast<JDIMENSION>(band)));
  }
  return ok() ? done : 0;
}

}  // namespace sheafly
