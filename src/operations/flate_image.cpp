/*
 * Inflates a whole image in one zlib call, then walks its rows from top to bottom, undoing the PNG
 * filter in place and writing each as RGB. The order matters, because a filtered row is rebuilt
 * from the finished row above it. Both the inflated bytes and the RGB result live in buffers kept
 * per thread, so repeated calls reuse their memory.
 */
#include "operations/flate_image.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "operations/operations.h"
#include "operations/scratch_buffer.h"

namespace sheafly {
namespace {

// Picks the neighbour closest to a + b - c, ties going to a, then b. With a=10, b=20, c=12 the
// estimate is 18, the distances are 8, 2 and 6, and b is returned.
int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// Undoes one PNG-filtered row in place; `above` is the previous row, already
// unfiltered (zeros for the first).
void unfilter_row(int filter, unsigned char* row, const unsigned char* above, std::size_t length,
                  int bpp) {
  switch (filter) {
    case 0:
      break;
    case 1:
      // Runs left to right because row[i - bpp] must already be unfiltered; sums wrap modulo 256,
      // as the filter expects.
      for (std::size_t i = bpp; i < length; ++i) row[i] += row[i - bpp];
      break;
    case 2:
      for (std::size_t i = 0; i < length; ++i) row[i] += above[i];
      break;
    case 3:
      // The sum is taken as int, so 255 + 255 halves to 255 instead of wrapping first.
      for (std::size_t i = 0; i < length; ++i)
        row[i] += static_cast<unsigned char>(((i >= static_cast<std::size_t>(bpp) ? row[i - bpp] : 0) + above[i]) / 2);
      break;
    case 4:
      for (std::size_t i = 0; i < length; ++i) {
        // The first pixel has no left neighbour, so zeros take its place.
        const int left = i >= static_cast<std::size_t>(bpp) ? row[i - bpp] : 0;
        const int upper_left = i >= static_cast<std::size_t>(bpp) ? above[i - bpp] : 0;
        row[i] += static_cast<unsigned char>(paeth(left, above[i], upper_left));
      }
      break;
    default:
      throw OperationError("unknown PNG row filter");
  }
}

}  // namespace

const unsigned char* decode_flate_rgb(const unsigned char* data, std::size_t size, int width,
                                      int height, int components, int predictor) {
  thread_local ScratchBuffer inflated_buffer, rgb_buffer;
  const bool png = predictor >= 10;
  const std::size_t row = static_cast<std::size_t>(width) * components;
  // PNG rows carry one filter byte in front: 100 RGB pixels take 301 bytes, not 300.
  const std::size_t stored_row = row + (png ? 1 : 0);
  const std::size_t expected = stored_row * height;
  unsigned char* inflated = inflated_buffer.at_least(expected);

  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw OperationError("cannot start zlib");
  zs.next_in = const_cast<unsigned char*>(data);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = inflated;
  zs.avail_out = static_cast<uInt>(expected);
  const int status = inflate(&zs, Z_FINISH);
  // The byte count decides, not the status alone: Z_BUF_ERROR passes if the output was filled
  // completely.
  const std::size_t produced = expected - zs.avail_out;
  inflateEnd(&zs);
  // Short or damaged data is left to MuPDF's judgement, not filled in here.
  if ((status != Z_STREAM_END && status != Z_OK && status != Z_BUF_ERROR) || produced != expected)
    throw OperationError("damaged Flate image data");

  const std::size_t rgb_row = static_cast<std::size_t>(width) * 3;
  unsigned char* rgb = rgb_buffer.at_least(rgb_row * height);
  std::vector<unsigned char> zeros(png ? row : 0);
  for (int y = 0; y < height; ++y) {
    unsigned char* line = inflated + y * stored_row;
    if (png) {
      // The + 1 steps over the previous row's filter byte.
      const unsigned char* above = y > 0 ? inflated + (y - 1) * stored_row + 1 : zeros.data();
      unfilter_row(line[0], line + 1, above, row, components);
      ++line;
    }
    unsigned char* out = rgb + y * rgb_row;
    if (components == 3) {
      std::memcpy(out, line, row);
    } else {
      for (int x = 0; x < width; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = line[x];
    }
  }
  return rgb;
}

}  // namespace sheafly
