#include "operations/codecs/jpeg_codec.h"

#include <turbojpeg.h>

#include <memory>
#include <string>

#include "operations/codecs/image_fidelity.h"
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

// A JPEG decoded into a buffer the thread keeps for checking, `components`
// samples per pixel; nothing when it does not decode at that size.
const unsigned char* decode_for_check(const unsigned char* data, std::size_t size, int width, int height,
                                      int components) {
  thread_local ScratchBuffer buffer;
  Handle decoder = new_handle(tjInitDecompress());
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(decoder.get(), data, size, &w, &h, &subsamp, &colorspace) != 0 || w != width ||
      h != height)
    return nullptr;
  unsigned char* samples = buffer.at_least(static_cast<std::size_t>(width) * height * components);
  if (tjDecompress2(decoder.get(), data, size, samples, width, width * components, height,
                    pixel_format(components), 0) != 0)
    return nullptr;
  return samples;
}

// TurboJPEG writes the standard Huffman tables; tables fitted to the image
// take about an eighth fewer bytes for the same coefficients. (A progressive
// script measures a little larger than this on photographs at quality 55.)
std::vector<unsigned char> with_fitted_tables(const unsigned char* jpeg, unsigned long size) {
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
  return with_fitted_tables(out, out_size);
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
    return with_fitted_tables(out, out_size);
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
  const unsigned char* decoded = decode_for_check(jpeg.data(), jpeg.size(), width, height, components);
  return decoded &&
         is_faithful(compare_samples(samples, stride, decoded, width * components, width, height, components));
}

bool reencoded_jpeg_is_faithful(const unsigned char* original, std::size_t size,
                                const std::vector<unsigned char>& jpeg) {
  const std::optional<JpegHeader> header = read_jpeg_header(original, size);
  if (!header) return false;
  const int width = header->width, height = header->height, components = header->components;
  Handle decoder = new_handle(tjInitDecompress());
  const int stride = width * components;
  unsigned char* samples = scratch(static_cast<std::size_t>(stride) * height);
  if (tjDecompress2(decoder.get(), original, size, samples, width, stride, height, pixel_format(components), 0) !=
      0)
    return false;
  return jpeg_is_faithful(jpeg, samples, width, height, stride, components);
}

}  // namespace sheafly
