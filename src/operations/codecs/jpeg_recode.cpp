#include "operations/codecs/jpeg_recode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include <jpeglib.h>
#include <jerror.h>

#include "operations/codecs/jpeg_errors.h"

namespace sheafly {
namespace {

// Where a rewrite goes: a malloc'd buffer that grows, and that stays ours to
// free whenever an error or a stop jumps out of libjpeg. (jpeg_mem_dest
// frees its buffer as it grows and names the new one only at the end.)
struct GrowingBuffer {
  jpeg_destination_mgr pub;
  unsigned char* data;
  std::size_t capacity;
  std::size_t size;
};

constexpr std::size_t FIRST_CAPACITY = std::size_t{64} << 10;

extern "C" void growing_init(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<GrowingBuffer*>(cinfo->dest);
  if (!dest->data) {
    dest->data = static_cast<unsigned char*>(std::malloc(FIRST_CAPACITY));
    if (!dest->data) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    dest->capacity = FIRST_CAPACITY;
  }
  dest->pub.next_output_byte = dest->data;
  dest->pub.free_in_buffer = dest->capacity;
}

// Called with the buffer full: twice the room, the bytes kept.
extern "C" boolean growing_more(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<GrowingBuffer*>(cinfo->dest);
  auto* larger = static_cast<unsigned char*>(std::realloc(dest->data, dest->capacity * 2));
  if (!larger) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
  dest->data = larger;
  dest->pub.next_output_byte = larger + dest->capacity;
  dest->pub.free_in_buffer = dest->capacity;
  dest->capacity *= 2;
  return TRUE;
}

extern "C" void growing_term(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<GrowingBuffer*>(cinfo->dest);
  dest->size = dest->capacity - dest->pub.free_in_buffer;
}

void write_into(j_compress_ptr dst, GrowingBuffer* out) {
  out->pub.init_destination = growing_init;
  out->pub.empty_output_buffer = growing_more;
  out->pub.term_destination = growing_term;
  dst->dest = &out->pub;
}

// What a reader of the source decides about its colours: grey, or YCbCr that
// libjpeg and PDF readers (which assume YCbCr for three components unless an
// Adobe marker says otherwise) agree on.
bool plain_source(const jpeg_decompress_struct& src) {
  if (src.arith_code || src.data_precision != 8) return false;
  return (src.num_components == 1 && src.jpeg_color_space == JCS_GRAYSCALE) ||
         (src.num_components == 3 && src.jpeg_color_space == JCS_YCbCr);
}

// Copies the source's APPn and COM markers, except those libjpeg writes itself.
void copy_markers(j_decompress_ptr src, j_compress_ptr dst) {
  for (jpeg_saved_marker_ptr m = src->marker_list; m; m = m->next) {
    const bool jfif = m->marker == JPEG_APP0 && m->data_length >= 5 && std::memcmp(m->data, "JFIF", 5) == 0;
    const bool adobe = m->marker == JPEG_APP0 + 14 && m->data_length >= 5 && std::memcmp(m->data, "Adobe", 5) == 0;
    if ((jfif && dst->write_JFIF_header) || (adobe && dst->write_Adobe_marker)) continue;
    jpeg_write_marker(dst, m->marker, m->data, m->data_length);
  }
}

// Points `src` at the JPEG and reads its header, its APPn and COM markers
// kept for the copy.
void read_header_keeping_markers(j_decompress_ptr src, const unsigned char* data, std::size_t size) {
  jpeg_mem_src(src, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
  for (int m = 0; m < 16; ++m) jpeg_save_markers(src, JPEG_APP0 + m, 0xFFFF);
  jpeg_save_markers(src, JPEG_COM, 0xFFFF);
  jpeg_read_header(src, TRUE);
}

// Writes the source's `coefficients` into `dst` (made by the caller) with
// fitted tables, in the scans `script` sets when given, and the source's
// markers, into `out`.
void write_coefficients(j_decompress_ptr src, jvirt_barray_ptr* coefficients, j_compress_ptr dst,
                        void (*script)(j_compress_ptr), GrowingBuffer* out) {
  jpeg_copy_critical_parameters(src, dst);
  dst->optimize_coding = TRUE;
  if (script) script(dst);
  write_into(dst, out);
  jpeg_write_coefficients(dst, coefficients);
  copy_markers(src, dst);
  jpeg_finish_compress(dst);
}

// What decides a JPEG's pixels besides its coefficients, and a digest of
// those: two JPEGs alike in both decode to the same pixels in any reader.
// The digest lets the source's coefficients go before the rewrite is read
// back, so that only one copy of them is held at a time.
struct Frame {
  JDIMENSION width, height;
  int components;
  J_COLOR_SPACE colour_space;
  int precision;
  int h[MAX_COMPONENTS], v[MAX_COMPONENTS];
  UINT16 quant[MAX_COMPONENTS][DCTSIZE2];
  std::uint64_t digest;
};

// False when a component has no quantisation table (then nothing is compared).
bool describe(j_decompress_ptr info, jvirt_barray_ptr* coefficients, Frame& frame) {
  std::memset(&frame, 0, sizeof frame);
  frame.width = info->image_width;
  frame.height = info->image_height;
  frame.components = info->num_components;
  frame.colour_space = info->jpeg_color_space;
  frame.precision = info->data_precision;
  std::uint64_t digest = 0x243f6a8885a308d3ULL;
  for (int ci = 0; ci < info->num_components && ci < MAX_COMPONENTS; ++ci) {
    const jpeg_component_info& c = info->comp_info[ci];
    if (!c.quant_table) return false;
    frame.h[ci] = c.h_samp_factor;
    frame.v[ci] = c.v_samp_factor;
    std::memcpy(frame.quant[ci], c.quant_table->quantval, sizeof frame.quant[ci]);
    // The blocks that hold pixels; those that only pad the last MCU do not.
    for (JDIMENSION row = 0; row < c.height_in_blocks; ++row) {
      JBLOCKARRAY blocks =
          (*info->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(info), coefficients[ci], row, 1, FALSE);
      const unsigned char* bytes = reinterpret_cast<const unsigned char*>(blocks[0]);
      for (std::size_t i = 0; i < c.width_in_blocks * sizeof(JBLOCK); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        digest = (digest ^ word) * 0x9e3779b97f4a7c15ULL;
        digest ^= digest >> 29;
      }
    }
  }
  frame.digest = digest;
  return true;
}

// A progressive script of spectral bands alone: the DC of all components,
// then the luma's low and high frequencies and each chroma's as scans of
// their own, each with tables fitted to it. Without successive approximation
// it writes and reads in half the time of libjpeg's simple progression; it
// comes out 1-2 % larger on large photographs and smaller on the small JPEGs
// of documents, whose refinement scans cost more than they save.
constexpr jpeg_scan_info YCBCR_BANDS[] = {
    {3, {0, 1, 2}, 0, 0, 0, 0}, {1, {0}, 1, 8, 0, 0}, {1, {0}, 9, 63, 0, 0},
    {1, {1}, 1, 63, 0, 0},      {1, {2}, 1, 63, 0, 0},
};
constexpr jpeg_scan_info GREY_BANDS[] = {
    {1, {0}, 0, 0, 0, 0}, {1, {0}, 1, 8, 0, 0}, {1, {0}, 9, 63, 0, 0},
};

void use_spectral_bands(j_compress_ptr dst) {
  if (dst->num_components == 3) {
    dst->scan_info = YCBCR_BANDS;
    dst->num_scans = static_cast<int>(std::size(YCBCR_BANDS));
  } else {
    dst->scan_info = GREY_BANDS;
    dst->num_scans = static_cast<int>(std::size(GREY_BANDS));
  }
}

// Reads a plain source's coefficients once and writes them with fitted
// tables, baseline and in spectral bands; the smaller one, if smaller than the
// source and found alike in frame and coefficients when read back, goes
// into `*out`. Both buffers are malloc'd for the caller to free, also on
// failure. Sources that are not plain_source, or that warn, are refused.
bool smaller_rewrite(const unsigned char* data, std::size_t size, GrowingBuffer* out, GrowingBuffer* other,
                     JpegErrors& err) {
  jpeg_decompress_struct src;
  jpeg_compress_struct dst;
  Frame before, after;
  src.err = dst.err = err.install();
  volatile bool src_made = false;
  volatile bool dst_made = false;
  if (setjmp(err.jump)) {
    if (dst_made) jpeg_destroy_compress(&dst);
    if (src_made) jpeg_destroy_decompress(&src);
    return false;
  }
  jpeg_create_decompress(&src);
  src_made = true;
  err.watch_stop(reinterpret_cast<j_common_ptr>(&src));
  read_header_keeping_markers(&src, data, size);
  jvirt_barray_ptr* coefficients = plain_source(src) ? jpeg_read_coefficients(&src) : nullptr;
  if (!coefficients || err.warnings || !describe(&src, coefficients, before)) {
    jpeg_destroy_decompress(&src);
    src_made = false;
    return false;
  }
  GrowingBuffer* targets[2] = {out, other};
  for (int progressive = 0; progressive < 2; ++progressive) {
    jpeg_create_compress(&dst);
    dst_made = true;
    err.watch_stop(reinterpret_cast<j_common_ptr>(&dst));
    write_coefficients(&src, coefficients, &dst, progressive ? use_spectral_bands : nullptr, targets[progressive]);
    jpeg_destroy_compress(&dst);
    dst_made = false;
  }
  jpeg_destroy_decompress(&src);  // its coefficients go before the rewrite is read back
  if (other->size < out->size) {
    std::swap(out->data, other->data);
    std::swap(out->size, other->size);
  }
  if (out->size >= size || err.warnings) {
    src_made = false;
    return false;
  }
  jpeg_create_decompress(&src);
  err.watch_stop(reinterpret_cast<j_common_ptr>(&src));
  jpeg_mem_src(&src, out->data, static_cast<unsigned long>(out->size));
  jpeg_read_header(&src, TRUE);
  coefficients = jpeg_read_coefficients(&src);
  const bool alike = describe(&src, coefficients, after) && std::memcmp(&before, &after, sizeof before) == 0;
  jpeg_destroy_decompress(&src);
  src_made = false;
  return alike && !err.warnings;
}

}  // namespace

std::optional<std::vector<unsigned char>> smaller_lossless_jpeg(const unsigned char* data, std::size_t size,
                                                                const StopToken* stop) {
  JpegErrors err(stop);
  GrowingBuffer out{}, other{};
  std::optional<std::vector<unsigned char>> result;
  if (smaller_rewrite(data, size, &out, &other, err)) result.emplace(out.data, out.data + out.size);
  std::free(out.data);
  std::free(other.data);
  err.throw_if_stopped();
  return result;
}

}  // namespace sheafly
