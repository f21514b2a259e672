#include "operations/codecs/flate_image.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "operations/error.h"
#include "operations/memory/scratch_buffer.h"
#include "operations/progress.h"

namespace sheafly {
namespace {

// Rows unfiltered between two looks at the job's stop.
constexpr int STOP_CHECK_ROWS = 64;

int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// Undoes one PNG-filtered row: `in` is the stored row after its filter byte,
// `out` receives the pixels (at or before `in`: the row is undone in place)
// and `above` is the previous output row (zeros for the first). One byte at a time: for grey and CMYK images, and on machines
// without SSE2.
void unfilter_row(int filter, const unsigned char* in, unsigned char* out,
                  const unsigned char* above, std::size_t length, std::size_t bpp) {
  const std::size_t head = std::min(bpp, length);  // bytes with no left neighbour
  switch (filter) {
    case 0:
      std::memmove(out, in, length);
      break;
    case 1:
      std::memmove(out, in, head);
      for (std::size_t i = bpp; i < length; ++i) out[i] = in[i] + out[i - bpp];
      break;
    case 2:
      for (std::size_t i = 0; i < length; ++i) out[i] = in[i] + above[i];
      break;
    case 3:
      for (std::size_t i = 0; i < head; ++i) out[i] = in[i] + above[i] / 2;
      for (std::size_t i = bpp; i < length; ++i) out[i] = in[i] + (out[i - bpp] + above[i]) / 2;
      break;
    case 4:
      for (std::size_t i = 0; i < head; ++i) out[i] = in[i] + above[i];  // Paeth(0, b, 0) = b
      for (std::size_t i = bpp; i < length; ++i)
        out[i] = in[i] + paeth(out[i - bpp], above[i], above[i - bpp]);
      break;
    default:
      throw OperationError("unknown PNG row filter");
  }
}

#if defined(__SSE2__)
// RGB rows, one 3-byte pixel per step in 16-bit lanes: Sub, Average and Paeth
// depend on the pixel to the left, so they cannot go wider than a pixel.
// Built in registers: a 3-byte copy through memory would stall the vector load.
__m128i load_pixel(const unsigned char* p) {
  const int v = p[0] | (p[1] << 8) | (p[2] << 16);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}

void store_pixel(unsigned char* p, __m128i lanes) {
  const auto v = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(lanes, lanes)));
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
}

__m128i abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

__m128i select16(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

void unfilter_rgb_row(int filter, const unsigned char* in, unsigned char* out,
                      const unsigned char* above, std::size_t length) {
  if (filter == 0 || filter == 2) return unfilter_row(filter, in, out, above, length, 3);
  const __m128i low_byte = _mm_set1_epi16(0xff);
  __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();  // left, upper left
  for (std::size_t i = 0; i < length; i += 3) {
    const __m128i x = load_pixel(in + i);
    __m128i predicted;
    if (filter == 1) {
      predicted = a;
    } else if (filter == 3) {
      predicted = _mm_srli_epi16(_mm_add_epi16(a, load_pixel(above + i)), 1);
    } else if (filter == 4) {
      const __m128i b = load_pixel(above + i);
      // p = a + b - c, so |p - a| = |b - c|, |p - b| = |a - c|, |p - c| = |(b - c) + (a - c)|.
      const __m128i pa_signed = _mm_sub_epi16(b, c), pb_signed = _mm_sub_epi16(a, c);
      const __m128i pa = abs16(pa_signed), pb = abs16(pb_signed);
      const __m128i pc = abs16(_mm_add_epi16(pa_signed, pb_signed));
      const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
      // Ties go to a, then b, then c.
      predicted = select16(_mm_cmpeq_epi16(smallest, pa), a,
                           select16(_mm_cmpeq_epi16(smallest, pb), b, c));
      c = b;
    } else {
      throw OperationError("unknown PNG row filter");
    }
    a = _mm_and_si128(_mm_add_epi16(x, predicted), low_byte);
    store_pixel(out + i, a);
  }
}
#endif

// libdeflate inflates a sound stream in about half zlib's time. It takes
// only a whole stream that gives exactly `expected` bytes.
bool inflate_whole(const unsigned char* data, std::size_t size, unsigned char* out, std::size_t expected) {
  thread_local std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  std::size_t produced = 0;
  return decompressor &&
         libdeflate_deflate_decompress(decompressor.get(), data, size, out, expected, &produced) ==
             LIBDEFLATE_SUCCESS &&
         produced == expected;
}

// zlib takes the rest: a stream cut short, or with more after the samples,
// still gives them.
void inflate_with_zlib(const unsigned char* data, std::size_t size, unsigned char* out, std::size_t expected) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) throw OperationError("cannot start zlib");
  zs.next_in = const_cast<unsigned char*>(data);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = out;
  zs.avail_out = static_cast<uInt>(expected);
  const int status = inflate(&zs, Z_FINISH);
  const std::size_t produced = expected - zs.avail_out;
  inflateEnd(&zs);
  // Short or damaged data is left to MuPDF's judgement, not filled in here.
  if ((status != Z_STREAM_END && status != Z_OK && status != Z_BUF_ERROR) || produced != expected)
    throw OperationError("damaged Flate image data");
}

}  // namespace

const unsigned char* decode_flate_samples(const unsigned char* data, std::size_t size, int width,
                                          int height, int components, int predictor, const StopToken* stop) {
  thread_local ScratchBuffer inflated_buffer;
  const bool png = predictor >= 10;
  const std::size_t row = static_cast<std::size_t>(width) * components;
  const std::size_t stored_row = row + (png ? 1 : 0);
  const std::size_t expected = stored_row * height;
  unsigned char* inflated = inflated_buffer.at_least(expected);

  // The zlib header is read here and the data inflated raw: its Adler-32 sum
  // would cost a pass over every pixel, and viewers draw the image without
  // looking at it anyway.
  const bool zlib_header = size >= 2 && (data[0] & 0x0f) == 8 && (data[0] >> 4) <= 7 &&
                           !(data[1] & 0x20) && (data[0] * 256 + data[1]) % 31 == 0;
  if (!zlib_header) throw OperationError("damaged Flate image data");
  if (!inflate_whole(data + 2, size - 2, inflated, expected)) inflate_with_zlib(data + 2, size - 2, inflated, expected);
  if (stop) stop->check();

  if (!png) return inflated;
  // Undone in place: a row's pixels go where its stored bytes began, a byte
  // further back for each row above it, so nothing is overwritten before it is
  // read, and the rows above are whole already.
  unsigned char* samples = inflated;
  std::vector<unsigned char> zeros(row);
  for (int y = 0; y < height; ++y) {
    const unsigned char* line = inflated + y * stored_row;
    unsigned char* out = samples + y * row;
    const unsigned char* above = y > 0 ? out - row : zeros.data();
    if (y % STOP_CHECK_ROWS == 0 && stop) stop->check();
#if defined(__SSE2__)
    if (components == 3) {
      unfilter_rgb_row(line[0], line + 1, out, above, row);
      continue;
    }
#endif
    unfilter_row(line[0], line + 1, out, above, row, static_cast<std::size_t>(components));
  }
  return samples;
}

}  // namespace sheafly
