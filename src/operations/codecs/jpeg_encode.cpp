#include "operations/codecs/jpeg_encode.h"

#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

#include "operations/codecs/jpeg_errors.h"
#include "operations/error.h"
#include "operations/memory/scratch_buffer.h"

namespace sheafly {
namespace {

// Fitting the tables holds every coefficient of the image until the end
// (three bytes a pixel for 4:2:0): past this size the standard tables are
// written in one pass instead.
constexpr long long MAX_FITTED_PIXELS = 32'000'000;

// Writes into a buffer of TurboJPEG's worst-case size for the image; running
// out of it is an error, as it is for TurboJPEG without reallocation.
struct BufferDestination {
  jpeg_destination_mgr pub;
  unsigned char* data;
  std::size_t capacity;
};

extern "C" void buffer_init(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<BufferDestination*>(cinfo->dest);
  dest->pub.next_output_byte = dest->data;
  dest->pub.free_in_buffer = dest->capacity;
}

extern "C" boolean buffer_full(j_compress_ptr cinfo) {
  ERREXIT(cinfo, JERR_BUFFER_SIZE);
  return FALSE;
}

extern "C" void buffer_term(j_compress_ptr) {}

// The thread keeps the output buffer: mapping one of this size afresh for
// every image, and unmapping it, stalls the page faults of the other threads.
unsigned char* output_scratch(std::size_t size) {
  thread_local ScratchBuffer buffer;
  return buffer.at_least(size);
}

std::size_t output_bound(int width, int height, int components) {
  // TurboJPEG's bound for 4:2:0 allows for three components; its 4:4:4 one
  // is ample for a fourth.
  return tjBufSize(width, height, components == 1 ? TJSAMP_GRAY : components == 4 ? TJSAMP_444 : TJSAMP_420);
}

// TurboJPEG's settings for `quality` (setCompDefaults), tables fitted to the image.
void set_parameters(jpeg_compress_struct& c, int width, int height, J_COLOR_SPACE in, int components,
                    int quality) {
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.in_color_space = in;
  c.input_components = components;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  c.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
  jpeg_set_colorspace(&c, components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_YCCK : JCS_YCbCr);
  const int factor = components == 1 ? 1 : 2;
  c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = factor;
  for (int i = 1; i < c.num_components; ++i)
    c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = i == 3 ? factor : 1;
  c.optimize_coding = static_cast<long long>(width) * height <= MAX_FITTED_PIXELS ? TRUE : FALSE;
}

// Where the samples come from: rows of pixels, or 4:2:0 planes with the
// rows of one MCU band copied into `band` and filled out to whole blocks
// by repeating the last sample and row, as TurboJPEG does.
struct Source {
  const unsigned char* samples;
  int stride;
  J_COLOR_SPACE colour_space;
  int components;
  bool planes;
  unsigned char* band;
};

void write_rows(jpeg_compress_struct& c, const Source& src) {
  JSAMPROW rows[16];
  while (c.next_scanline < c.image_height) {
    const JDIMENSION n = std::min<JDIMENSION>(16, c.image_height - c.next_scanline);
    for (JDIMENSION i = 0; i < n; ++i)
      rows[i] = const_cast<JSAMPROW>(src.samples + static_cast<std::size_t>(c.next_scanline + i) * src.stride);
    jpeg_write_scanlines(&c, rows, n);
  }
}

void write_planes(jpeg_compress_struct& c, const Source& src) {
  const int width = static_cast<int>(c.image_width), height = static_cast<int>(c.image_height);
  int plane_width[3], plane_height[3], block_width[3];
  const unsigned char* plane[3];
  JSAMPROW pointers[3][16];
  JSAMPARRAY bands[3];
  unsigned char* band = src.band;
  for (int i = 0; i < 3; ++i) {
    const int shift = i == 0 ? 0 : 1;
    plane_width[i] = ((width + 1) & ~1) >> shift;
    plane_height[i] = ((height + 1) & ~1) >> shift;
    block_width[i] = static_cast<int>(c.comp_info[i].width_in_blocks) * DCTSIZE;
    plane[i] = i == 0 ? src.samples : plane[i - 1] + static_cast<std::size_t>(plane_width[i - 1]) * plane_height[i - 1];
    for (int j = 0; j < 16 >> shift; ++j, band += block_width[i]) pointers[i][j] = band;
    bands[i] = pointers[i];
  }
  for (int row = 0; row < height; row += 16) {
    for (int i = 0; i < 3; ++i) {
      const int rows = i == 0 ? 16 : 8, first = i == 0 ? row : row / 2;
      const int have = std::min(rows, plane_height[i] - first);
      for (int j = 0; j < have; ++j) {
        unsigned char* out = pointers[i][j];
        std::memcpy(out, plane[i] + static_cast<std::size_t>(first + j) * plane_width[i], plane_width[i]);
        std::fill(out + plane_width[i], out + block_width[i], out[plane_width[i] - 1]);
      }
      for (int j = have; j < rows; ++j) std::memcpy(pointers[i][j], pointers[i][have - 1], block_width[i]);
    }
    jpeg_write_raw_data(&c, bands, 16);
  }
}

// One encoding into `out`; false with err.message on failure.
bool compress(const Source& src, int width, int height, int quality, unsigned char* out, std::size_t capacity,
              std::size_t* size, JpegErrors& err) {
  jpeg_compress_struct c;
  BufferDestination dest{{}, out, capacity};
  dest.pub.init_destination = buffer_init;
  dest.pub.empty_output_buffer = buffer_full;
  dest.pub.term_destination = buffer_term;
  c.err = err.install();
  volatile bool made = false;
  if (setjmp(err.jump)) {
    if (made) jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  made = true;
  err.watch_stop(reinterpret_cast<j_common_ptr>(&c));
  c.dest = &dest.pub;
  set_parameters(c, width, height, src.colour_space, src.components, quality);
  c.raw_data_in = src.planes ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  if (src.planes) write_planes(c, src);
  else write_rows(c, src);
  jpeg_finish_compress(&c);
  *size = capacity - dest.pub.free_in_buffer;
  jpeg_destroy_compress(&c);
  // A warning fails the encoding, as it does in TurboJPEG.
  if (err.warnings) std::snprintf(err.message, sizeof err.message, "JPEG encoding gave a warning");
  return err.warnings == 0;
}

std::vector<unsigned char> encode(const Source& src, int width, int height, int quality, const StopToken* stop) {
  if (width < 1 || height < 1) throw OperationError("no JPEG of an empty image");
  const std::size_t capacity = output_bound(width, height, src.components);
  unsigned char* out = output_scratch(capacity);
  JpegErrors err(stop);
  std::size_t size = 0;
  if (!compress(src, width, height, quality, out, capacity, &size, err)) {
    err.throw_if_stopped();
    throw OperationError(err.message);
  }
  return std::vector<unsigned char>(out, out + size);
}

}  // namespace

std::vector<unsigned char> encode_rows_as_jpeg(const unsigned char* samples, int width, int height, int stride,
                                               int components, int quality, const StopToken* stop) {
  J_COLOR_SPACE colour_space = JCS_UNKNOWN;
  switch (components) {
    case 1: colour_space = JCS_GRAYSCALE; break;
    case 3: colour_space = JCS_EXT_RGB; break;
    case 4: colour_space = JCS_CMYK; break;
    default: throw OperationError("no JPEG of " + std::to_string(components) + " components");
  }
  return encode({samples, stride, colour_space, components, false, nullptr}, width, height, quality, stop);
}

std::vector<unsigned char> encode_yuv420_as_jpeg(const unsigned char* planes, int width, int height,
                                                 int quality, const StopToken* stop) {
  // One band of 16 luma and 8 chroma rows, each a whole number of blocks wide.
  const std::size_t luma = (static_cast<std::size_t>(width) + 7) / 8 * 8;
  const std::size_t chroma = (static_cast<std::size_t>(width) + 15) / 16 * 8;
  std::vector<unsigned char> band(16 * luma + 2 * 8 * chroma);
  // The colour space TurboJPEG names for planes: raw samples skip its conversion.
  return encode({planes, 0, JCS_EXT_RGB, 3, true, band.data()}, width, height, quality, stop);
}

}  // namespace sheafly
