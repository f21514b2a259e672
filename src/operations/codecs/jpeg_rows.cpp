#include "operations/codecs/jpeg_rows.h"

#include <algorithm>
#include <csetjmp>

#include <jpeglib.h>

#include "operations/codecs/jpeg_errors.h"

namespace sheafly {
namespace {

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
  JpegErrors err;
  bool made = false;
  bool failed = false;
};

JpegRows::JpegRows(const unsigned char* data, std::size_t size, int components) : state_(new State) {
  State& s = *state_;
  s.info.err = s.err.install();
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
