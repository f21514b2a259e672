#include "operations/codecs/jpeg_codec.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <string>

#include "operations/codecs/image_fidelity.h"
#include "operations/codecs/jpeg_rows.h"
#include "operations/codecs/jpeg_recode.h"
#include "operations/error.h"
#include "operations/memory/scratch_buffer.h"

namespace sheafly {
namespace {

struct HandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

Handle new_handle(tjhandle handle) {
  if (!handle) throw OperationError("cannot start libjpeg-turbo");
  return Handle(handle);
}

unsigned char* scratch(std::size_t size) {
  thread_local ScratchBuffer buffer;
  return buffer.at_least(size);
}

// The encoder writes into a buffer the thread keeps: one of the worst-case size
// TurboJPEG would otherwise map afresh and unmap for every image, and unmapping
// stalls the page faults of every other thread of the process.
unsigned char* output_scratch(int width, int height, int components) {
  thread_local ScratchBuffer buffer;
  // TurboJPEG's bound for 4:2:0 allows for three components; its 4:4:4 one
  // is ample for a fourth.
  return buffer.at_least(tjBufSize(width, height, components == 4 ? TJSAMP_444 : TJSAMP_420));
}

int pixel_format(int components) {
  switch (components) {
    case 1: return TJPF_GRAY;
    case 3: return TJPF_RGB;
    case 4: return TJPF_CMYK;
  }
  throw OperationError("no JPEG of " + std::to_string(components) + " components");
}

[[noreturn]] void fail(const Handle& handle) { throw OperationError(tjGetErrorStr2(handle.get())); }

// TurboJPEG writes the standard Huffman tables; tables fitted to the image
// take about an eighth fewer bytes for the same coefficients. (A progressive
// script measures a little larger than this on photographs at quality 55.)
// Fitting them reads every coefficient of the image into memory (three bytes
// a pixel for 4:2:0): past this size the standard tables are kept instead.
constexpr long long MAX_FITTED_PIXELS = 32'000'000;

std::vector<unsigned char> with_fitted_tables(const unsigned char* jpeg, unsigned long size, int width,
                                              int height) {
  if (static_cast<long long>(width) * height > MAX_FITTED_PIXELS)
    return std::vector<unsigned char>(jpeg, jpeg + size);
  try {
    return recode_jpeg(jpeg, size, JpegCoding::optimised);
  } catch (const OperationError&) {
    return std::vector<unsigned char>(jpeg, jpeg + size);
  }
}

}  // namespace

std::optional<JpegHeader> read_jpeg_header(const unsigned char* data, std::size_t size) {
  Handle handle = new_handle(tjInitDecompress());
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsamp, &colorspace) != 0)
    return std::nullopt;
  JpegHeader header{width, height, 0};
  if (colorspace == TJCS_GRAY) header.components = 1;
  else if (colorspace == TJCS_YCbCr || colorspace == TJCS_RGB) header.components = 3;
  else header.components = 4;
  return header;
}

std::vector<unsigned char> encode_jpeg(const unsigned char* samples, int width, int height, int stride,
                                       int components, int quality) {
  const int format = pixel_format(components);
  Handle handle = new_handle(tjInitCompress());
  unsigned char* out = output_scratch(width, height, components);
  unsigned long out_size = 0;
  if (tjCompress2(handle.get(), samples, width, stride, height, format, &out, &out_size,
                  components == 1 ? TJSAMP_GRAY : TJSAMP_420, quality, TJFLAG_NOREALLOC) != 0)
    fail(handle);
  return with_fitted_tables(out, out_size, width, height);
}

std::vector<unsigned char> reencode_jpeg(const unsigned char* data, std::size_t size, int quality) {
  Handle decoder = new_handle(tjInitDecompress());
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(decoder.get(), data, size, &width, &height, &subsamp, &colorspace) != 0)
    fail(decoder);
  if (colorspace == TJCS_YCbCr && subsamp == TJSAMP_420) {
    unsigned char* planes = scratch(tjBufSizeYUV2(width, 1, height, TJSAMP_420));
    if (tjDecompressToYUV2(decoder.get(), data, size, planes, width, 1, height, 0) != 0)
      fail(decoder);
    Handle encoder = new_handle(tjInitCompress());
    unsigned char* out = output_scratch(width, height, 3);
    unsigned long out_size = 0;
    if (tjCompressFromYUV(encoder.get(), planes, width, 1, height, TJSAMP_420, &out, &out_size,
                          quality, TJFLAG_NOREALLOC) != 0)
      fail(encoder);
    return with_fitted_tables(out, out_size, width, height);
  }

  const int components = colorspace == TJCS_GRAY                              ? 1
                         : colorspace == TJCS_CMYK || colorspace == TJCS_YCCK ? 4
                                                                              : 3;
  const int stride = width * components;
  unsigned char* samples = scratch(static_cast<std::size_t>(stride) * height);
  if (tjDecompress2(decoder.get(), data, size, samples, width, stride, height, pixel_format(components),
                    0) != 0)
    fail(decoder);
  return encode_jpeg(samples, width, height, stride, components, quality);
}

bool jpeg_is_faithful(const std::vector<unsigned char>& jpeg, const unsigned char* samples, int width,
                      int height, int stride, int components) {
  JpegRows rows(jpeg.data(), jpeg.size(), components);
  if (rows.width() != width || rows.height() != height || rows.components() != components) return false;
  const int row_bytes = width * components;
  std::vector<unsigned char> band(static_cast<std::size_t>(row_bytes) * FidelityMeter::BAND);
  FidelityMeter meter(width, components);
  for (int top = 0; top < height; top += FidelityMeter::BAND) {
    const int n = std::min(FidelityMeter::BAND, height - top);
    if (rows.read(band.data(), n) != n) return false;
    meter.add_band(samples + static_cast<std::size_t>(top) * stride, stride, band.data(), row_bytes, n);
  }
  return is_faithful(meter.result());
}

bool reencoded_jpeg_is_faithful(const unsigned char* original, std::size_t size,
                                const std::vector<unsigned char>& jpeg) {
  const std::optional<JpegHeader> header = read_jpeg_header(original, size);
  if (!header) return false;
  const int width = header->width, height = header->height, components = header->components;
  JpegRows before(original, size, components);
  JpegRows after(jpeg.data(), jpeg.size(), components);
  if (before.width() != width || before.height() != height || after.width() != width ||
      after.height() != height)
    return false;
  const int row_bytes = width * components;
  std::vector<unsigned char> bands(static_cast<std::size_t>(row_bytes) * FidelityMeter::BAND * 2);
  unsigned char* band_before = bands.data();
  unsigned char* band_after = band_before + bands.size() / 2;
  FidelityMeter meter(width, components);
  for (int top = 0; top < height; top += FidelityMeter::BAND) {
    const int n = std::min(FidelityMeter::BAND, height - top);
    if (before.read(band_before, n) != n || after.read(band_after, n) != n) return false;
    meter.add_band(band_before, row_bytes, band_after, row_bytes, n);
  }
  return is_faithful(meter.result());
}

}  // namespace sheafly
