/*
 * Decodes JPEGs through libjpeg, either as interleaved rows handed out in batches or as the raw
 * component planes of a 4:2:0 image in one go. A libjpeg error comes back as a longjmp, so each
 * function that drives the decoder sets its own jump point before its first call into it. After a
 * jump, a requested stop is thrown as an exception, while other failures become a plain result. A
 * warning counts as failure too, even when decoding ran to its end.
 */
#include "operations/codecs/jpeg_rows.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include <jpeglib.h>

#include "operations/codecs/jpeg_errors.h"

namespace sheafly {
namespace {

// Any other count, such as the 0 that asks for the coded space, yields `own`, so libjpeg converts
// nothing.
J_COLOR_SPACE colour_space_for(int components, J_COLOR_SPACE own) {
  switch (components) {
    case 1: return JCS_GRAYSCALE;
    case 3: return JCS_RGB;
    case 4: return JCS_CMYK;
  }
  return own;
}

// YCbCr with the luma sampled 2x2 and each chroma 1x1, as TurboJPEG tells 4:2:0.
bool is_yuv420(const jpeg_decompress_struct& info) {
  if (info.num_components != 3 || info.jpeg_color_space != JCS_YCbCr) return false;
  const jpeg_component_info* c = info.comp_info;
  return c[0].h_samp_factor == 2 && c[0].v_samp_factor == 2 && c[1].h_samp_factor == 1 &&
         c[1].v_samp_factor == 1 && c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1;
}

// The planes a band of 16 luma rows (8 of each chroma) at a time, as
// TurboJPEG reads them: each component's samples as the inverse DCT gives
// them, cut to the plane's width and height. The band lives in the struct's
// own memory, freed with it.
bool read_planes(jpeg_decompress_struct& info, JpegErrors& err, const unsigned char* data, std::size_t size,
                 unsigned char* planes) {
  info.err = err.install();
  // Volatile because it changes between setjmp and a possible longjmp; an ordinary local would
  // have an indeterminate value in the branch below.
  volatile bool made = false;
  if (setjmp(err.jump)) {
    if (made) jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  made = true;
  // Must follow the create call, which zeroes most of the struct.
  err.watch_stop(reinterpret_cast<j_common_ptr>(&info));
  jpeg_mem_src(&info, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  if (!is_yuv420(info)) {
    jpeg_destroy_decompress(&info);
    made = false;
    return false;
  }
  // Skips upsampling and colour conversion; it only takes effect if set before the decompressor
  // starts.
  info.raw_data_out = TRUE;
  jpeg_start_decompress(&info);
  const int width = static_cast<int>(info.output_width), height = static_cast<int>(info.output_height);
  int plane_width[3], plane_height[3];
  unsigned char* plane[3];
  JSAMPARRAY band[3];
  for (int i = 0; i < 3; ++i) {
    const int shift = i == 0 ? 0 : 1;
    // A 7 x 5 image gives 8 x 6 luma and 4 x 3 chroma, so Cb starts at byte 48 and Cr at 60.
    plane_width[i] = ((width + 1) & ~1) >> shift;
    plane_height[i] = ((height + 1) & ~1) >> shift;
    plane[i] = i == 0 ? planes : plane[i - 1] + static_cast<std::size_t>(plane_width[i - 1]) * plane_height[i - 1];
    // libjpeg delivers whole blocks, so a band row can be wider than its plane: for width 20, luma
    // rows hold 24 samples, of which 20 are copied.
    band[i] = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                        info.comp_info[i].width_in_blocks * DCTSIZE,
                                        static_cast<JDIMENSION>(info.comp_info[i].v_samp_factor * DCTSIZE));
  }
  for (int row = 0; row < height; row += 16) {
    jpeg_read_raw_data(&info, band, 16);
    for (int i = 0; i < 3; ++i) {
      const int first = i == 0 ? row : row / 2;
      // The last band is cut short: at height 20 the second one adds 4 luma rows and 2 of each
      // chroma.
      const int rows = std::min(i == 0 ? 16 : 8, plane_height[i] - first);
      for (int j = 0; j < rows; ++j)
        std::memcpy(plane[i] + static_cast<std::size_t>(first + j) * plane_width[i], band[i][j], plane_width[i]);
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  made = false;
  return err.warnings == 0;
}

}  // namespace

struct JpegRows::State {
  jpeg_decompress_struct info;
  JpegErrors err;
  // Tells the destructor whether there is a decoder to destroy.
  bool made = false;
  bool failed = false;

  explicit State(const StopToken* stop) : err(stop) {}
  ~State() {
    if (made) jpeg_destroy_decompress(&info);
  }
};

JpegRows::JpegRows(const unsigned char* data, std::size_t size, int components, const StopToken* stop)
    : state_(new State(stop)) {
  State& s = *state_;
  s.info.err = s.err.install();
  // A decoding error leaves a constructed object whose ok() is false.
  if (setjmp(s.err.jump)) {
    s.failed = true;
    s.err.throw_if_stopped();  // the state, and with it the struct, goes
    return;
  }
  jpeg_create_decompress(&s.info);
  s.made = true;
  s.err.watch_stop(reinterpret_cast<j_common_ptr>(&s.info));
  jpeg_mem_src(&s.info, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
  jpeg_read_header(&s.info, TRUE);
  // Reading the header sets a default here, so the choice has to come after it and before the
  // start.
  s.info.out_color_space = colour_space_for(components, s.info.jpeg_color_space);
  jpeg_start_decompress(&s.info);
}

JpegRows::~JpegRows() = default;

// This can turn false midway through an image; the size getters then return 0 as well.
bool JpegRows::ok() const { return !state_->failed && state_->err.warnings == 0; }
int JpegRows::width() const { return ok() ? static_cast<int>(state_->info.output_width) : 0; }
int JpegRows::height() const { return ok() ? static_cast<int>(state_->info.output_height) : 0; }
int JpegRows::components() const { return ok() ? state_->info.output_components : 0; }

int JpegRows::read(unsigned char* out, int rows) {
  State& s = *state_;
  if (!ok()) return 0;
  const std::size_t row_bytes = static_cast<std::size_t>(s.info.output_width) * s.info.output_components;
  volatile int done = 0;
  // The constructor's jump point died when it returned, so each call needs a new one.
  if (setjmp(s.err.jump)) {
    s.failed = true;
    s.err.throw_if_stopped();
    return 0;
  }
  JSAMPROW pointers[16];
  while (done < rows && s.info.output_scanline < s.info.output_height) {
    const int band = std::min(rows - done, 16);
    for (int i = 0; i < band; ++i) pointers[i] = out + (done + i) * row_bytes;
    // libjpeg may deliver fewer rows than asked, so the count advances by what it returned.
    done = done + static_cast<int>(jpeg_read_scanlines(&s.info, pointers, static_cast<JDIMENSION>(band)));
  }
  // A warning during this call discards the whole batch, though `out` has been written.
  return ok() ? done : 0;
}

bool decode_yuv420_planes(const unsigned char* data, std::size_t size, unsigned char* planes,
                          const StopToken* stop) {
  // Both live outside the function that calls setjmp, so they stay intact after a jump. The
  // decoder is already destroyed when a stop is thrown.
  jpeg_decompress_struct info;
  JpegErrors err(stop);
  const bool decoded = read_planes(info, err, data, size, planes);
  err.throw_if_stopped();
  return decoded;
}

}  // namespace sheafly
