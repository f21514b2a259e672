#include "operations/codecs/jpeg_recode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <jpeglib.h>

#include "operations/error.h"
#include "operations/codecs/jpeg_rows.h"

namespace sheafly {
namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return:
// it jumps back to the setjmp in transcode, whose frame holds only C structs.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  int warnings = 0;
  char message[JMSG_LENGTH_MAX] = {};
};

extern "C" void jump_on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings (level -1: corrupt or short data) are counted, trace messages ignored.
extern "C" void count_warning(j_common_ptr cinfo, int level) {
  if (level < 0) ++reinterpret_cast<ErrorManager*>(cinfo->err)->warnings;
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

// Reads the source's coefficients and writes them again with fitted tables
// (and a progressive script when asked). With `plain_only`, sources that are
// not plain_source, or that gave warnings, are refused. On success `*out` is a
// malloc'd buffer for the caller to free; on failure too, when it is not null.
bool transcode(const unsigned char* data, std::size_t size, bool progressive, bool plain_only,
               unsigned char** out, unsigned long* out_size, ErrorManager& err) {
  jpeg_decompress_struct src;
  jpeg_compress_struct dst;
  src.err = jpeg_std_error(&err.pub);
  dst.err = &err.pub;
  err.pub.error_exit = jump_on_error;
  err.pub.emit_message = count_warning;
  volatile bool src_made = false;
  volatile bool dst_made = false;
  if (setjmp(err.jump)) {
    if (dst_made) jpeg_destroy_compress(&dst);
    if (src_made) jpeg_destroy_decompress(&src);
    return false;
  }
  jpeg_create_decompress(&src);
  src_made = true;
  jpeg_mem_src(&src, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
  for (int m = 0; m < 16; ++m) jpeg_save_markers(&src, JPEG_APP0 + m, 0xFFFF);
  jpeg_save_markers(&src, JPEG_COM, 0xFFFF);
  jpeg_read_header(&src, TRUE);
  if (plain_only && !plain_source(src)) {
    jpeg_destroy_decompress(&src);
    return false;
  }
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&src);
  if (plain_only && err.warnings) {
    jpeg_destroy_decompress(&src);
    return false;
  }
  jpeg_create_compress(&dst);
  dst_made = true;
  jpeg_copy_critical_parameters(&src, &dst);
  dst.optimize_coding = TRUE;
  if (progressive) jpeg_simple_progression(&dst);
  jpeg_mem_dest(&dst, out, out_size);
  jpeg_write_coefficients(&dst, coefficients);
  copy_markers(&src, &dst);
  jpeg_finish_compress(&dst);
  jpeg_destroy_compress(&dst);
  jpeg_finish_decompress(&src);
  jpeg_destroy_decompress(&src);
  return !(plain_only && err.warnings);
}

struct TransCoded {
  std::vector<unsigned char> bytes;
  bool ok = false;
  std::string message;
};

TransCoded transcode_to_vector(const unsigned char* data, std::size_t size, bool progressive, bool plain_only) {
  ErrorManager err;
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  TransCoded result;
  result.ok = transcode(data, size, progressive, plain_only, &out, &out_size, err);
  if (result.ok) result.bytes.assign(out, out + out_size);
  else result.message = err.message;
  std::free(out);
  return result;
}

// Both JPEGs decoded band by band in their own colour space (no conversion)
// and compared: equal coefficients give equal samples.
bool same_pixels(const std::vector<unsigned char>& a, const unsigned char* b, std::size_t b_size) {
  JpegRows first(a.data(), a.size(), 0);
  JpegRows second(b, b_size, 0);
  if (!first.ok() || !second.ok() || first.width() != second.width() || first.height() != second.height() ||
      first.components() != second.components())
    return false;
  constexpr int BAND = 16;
  const std::size_t band_bytes = static_cast<std::size_t>(first.width()) * first.components() * BAND;
  std::vector<unsigned char> bands(band_bytes * 2);
  for (int top = 0; top < first.height(); top += BAND) {
    const int n = std::min(BAND, first.height() - top);
    if (first.read(bands.data(), n) != n || second.read(bands.data() + band_bytes, n) != n) return false;
    if (std::memcmp(bands.data(), bands.data() + band_bytes, band_bytes / BAND * n) != 0) return false;
  }
  return true;
}

}  // namespace

std::vector<unsigned char> recode_jpeg(const unsigned char* data, std::size_t size, JpegCoding coding) {
  TransCoded result = transcode_to_vector(data, size, coding == JpegCoding::progressive, false);
  if (!result.ok) throw OperationError(result.message);
  return std::move(result.bytes);
}

std::optional<std::vector<unsigned char>> smaller_lossless_jpeg(const unsigned char* data, std::size_t size) {
  TransCoded best = transcode_to_vector(data, size, false, true);
  if (!best.ok) return std::nullopt;
  TransCoded progressive = transcode_to_vector(data, size, true, true);
  if (progressive.ok && progressive.bytes.size() < best.bytes.size()) best = std::move(progressive);
  if (best.bytes.size() >= size || !same_pixels(best.bytes, data, size)) return std::nullopt;
  return std::move(best.bytes);
}

}  // namespace sheafly
