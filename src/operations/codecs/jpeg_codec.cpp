/*
 * Reads JPEG headers, encodes samples, and decodes a JPEG once so that it can be encoded at
 * several qualities and each result judged against the same decoded image. The JpegReencoder
 * constructor picks one of two forms, 4:2:0 planes or interleaved rows, and the later methods
 * branch on that choice. Judging decodes the candidate in bands of 16 rows and feeds them with the
 * matching source rows to a FidelityMeter limited to the graphic tiles. The decoded image sits in
 * a per-thread buffer that the object does not own.
 */
#include "operations/codecs/jpeg_codec.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <string>

#include "operations/codecs/image_fidelity.h"
#include "operations/codecs/jpeg_encode.h"
#include "operations/codecs/jpeg_rows.h"
#include "operations/codecs/yuv420_rgb.h"
#include "operations/error.h"
#include "operations/memory/scratch_buffer.h"

namespace sheafly {
namespace {

struct HandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Takes ownership straight from TurboJPEG's init call; a null handle throws here, so the holders
// below have a live one.
Handle new_handle(tjhandle handle) {
  if (!handle) throw OperationError("cannot start libjpeg-turbo");
  return Handle(handle);
}

// Both decoding forms of JpegReencoder draw on this one buffer per thread, so a second request on
// the thread reuses the memory behind an earlier pointer.
unsigned char* scratch(std::size_t size) {
  thread_local ScratchBuffer buffer;
  return buffer.at_least(size);
}

[[noreturn]] void fail(const Handle& handle) { throw OperationError(tjGetErrorStr2(handle.get())); }

// Narrower images go through RGB: libjpeg interpolates chroma differently below this.
constexpr int MIN_PLANES_WIDTH = 5;

// The components a JPEG of TurboJPEG's `colorspace` decodes to: CMYK and YCCK
// as CMYK, YCbCr as RGB.
int components_of(int colorspace) {
  if (colorspace == TJCS_GRAY) return 1;
  return colorspace == TJCS_CMYK || colorspace == TJCS_YCCK ? 4 : 3;
}

}  // namespace

std::optional<JpegHeader> read_jpeg_header(const unsigned char* data, std::size_t size) {
  Handle handle = new_handle(tjInitDecompress());
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsamp, &colorspace) != 0)
    return std::nullopt;
  return JpegHeader{width, height, components_of(colorspace), colorspace == TJCS_YCbCr && subsamp == TJSAMP_420};
}

std::vector<unsigned char> encode_jpeg(const unsigned char* samples, int width, int height, int stride,
                                       int components, int quality, const StopToken* stop) {
  return encode_rows_as_jpeg(samples, width, height, stride, components, quality, stop);
}

bool jpeg_is_faithful(const std::vector<unsigned char>& jpeg, const unsigned char* samples, int width,
                      int height, int stride, int components, const GraphicTiles& graphics,
                      const StopToken* stop) {
  JpegRows rows(jpeg.data(), jpeg.size(), components, stop);
  // The meter walks both images with one width and component count, so a mismatch has to end here,
  // before samples are compared.
  if (rows.width() != width || rows.height() != height || rows.components() != components) return false;
  const int row_bytes = width * components;
  std::vector<unsigned char> band(static_cast<std::size_t>(row_bytes) * FidelityMeter::BAND);
  FidelityMeter meter(width, components, &graphics);
  for (int top = 0; top < height; top += FidelityMeter::BAND) {
    // At height 40 the bands hold 16, 16 and 8 rows; a short read counts as unfaithful.
    const int n = std::min(FidelityMeter::BAND, height - top);
    if (rows.read(band.data(), n) != n) return false;
    meter.add_band(samples + static_cast<std::size_t>(top) * stride, stride, band.data(), row_bytes, n);
  }
  return is_faithful(meter.result());
}

// TurboJPEG reads the header; libjpeg decodes (as TurboJPEG would, the same
// samples) a band at a time, so that a stop need not wait for a whole image.
JpegReencoder::JpegReencoder(const unsigned char* data, std::size_t size, const StopToken* stop) : stop_(stop) {
  {
    Handle decoder = new_handle(tjInitDecompress());
    int subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(decoder.get(), data, size, &width_, &height_, &subsamp, &colorspace) != 0)
      fail(decoder);
    // A 4:2:0 image 4 pixels wide fails the width test and is decoded to RGB rows, still with 3
    // components.
    planes_ = colorspace == TJCS_YCbCr && subsamp == TJSAMP_420 && width_ >= MIN_PLANES_WIDTH;
    components_ = planes_ ? 3 : components_of(colorspace);
  }
  if (planes_) {
    unsigned char* planes = scratch(tjBufSizeYUV2(width_, 1, height_, TJSAMP_420));
    if (!decode_yuv420_planes(data, size, planes, stop)) throw OperationError("damaged or unusual JPEG");
    decoded_ = planes;
    return;
  }
  unsigned char* samples = scratch(static_cast<std::size_t>(width_) * components_ * height_);
  JpegRows rows(data, size, components_, stop);
  // A JPEG that yields fewer rows than its header promises is refused here, so decoded_ is set
  // only for a full image.
  if (rows.width() != width_ || rows.height() != height_ || rows.read(samples, height_) != height_)
    throw OperationError("damaged or unusual JPEG");
  decoded_ = samples;
}

// Each quality starts from the same decoded samples, so losses do not pile up from one try to the
// next. The encoder writes to a scratch buffer of its own and leaves decoded_ alone.
std::vector<unsigned char> JpegReencoder::encode(int quality) const {
  if (planes_) return encode_yuv420_as_jpeg(decoded_, width_, height_, quality, stop_);
  return encode_rows_as_jpeg(decoded_, width_, height_, width_ * components_, components_, quality, stop_);
}

GraphicTiles JpegReencoder::graphic_tiles() const {
  // The luma plane comes first, rows as wide as the image.
  if (planes_) return GraphicTiles(decoded_, width_, width_, height_, 1, stop_);
  return GraphicTiles(decoded_, width_ * components_, width_, height_, components_, stop_);
}

bool JpegReencoder::is_faithful(const std::vector<unsigned char>& jpeg, const GraphicTiles& graphics) const {
  if (!planes_)
    return jpeg_is_faithful(jpeg, decoded_, width_, height_, width_ * components_, components_, graphics, stop_);
  // The source's RGB comes from its planes as libjpeg would make it from them.
  JpegRows after(jpeg.data(), jpeg.size(), 3, stop_);
  if (after.width() != width_ || after.height() != height_) return false;
  Yuv420ToRgb before(decoded_, width_, height_);
  const int row_bytes = width_ * 3;
  // One allocation holds both bands: at width 100 it is 300 * 16 * 2 = 9600 bytes, with the
  // candidate's half starting at 4800.
  std::vector<unsigned char> bands(static_cast<std::size_t>(row_bytes) * FidelityMeter::BAND * 2);
  unsigned char* band_before = bands.data();
  unsigned char* band_after = band_before + bands.size() / 2;
  FidelityMeter meter(width_, 3, &graphics);
  for (int top = 0; top < height_; top += FidelityMeter::BAND) {
    const int n = std::min(FidelityMeter::BAND, height_ - top);
    before.rows(top, n, band_before);
    if (after.read(band_after, n) != n) return false;
    meter.add_band(band_before, row_bytes, band_after, row_bytes, n);
  }
  // The qualifier is needed: inside the class the plain name finds this member, not the function
  // that takes a Fidelity.
  return sheafly::is_faithful(meter.result());
}

}  // namespace sheafly
