// The JPEG codec's shortcuts against the long ways round they replace: a
// source's RGB made from its 4:2:0 planes is libjpeg's own decoding of it,
// decoding a band at a time gives TurboJPEG's samples, and one encoding with
// fitted tables gives the bytes of TurboJPEG's encoding with its tables
// fitted afterwards by jpegtran.
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "operations/codecs/jpeg_encode.h"
#include "operations/codecs/jpeg_rows.h"
#include "operations/codecs/yuv420_rgb.h"
#include "support/image_data.h"

namespace sheafly {
namespace {

struct Closer {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, Closer>;

// Gradients, edges and noise: every rounding of the interpolation and the
// colour conversion gets exercised, and sharp chroma edges meet the borders.
std::vector<unsigned char> picture(int width, int height, int components) {
  std::vector<unsigned char> samples(static_cast<std::size_t>(width) * height * components);
  std::uint32_t noise = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c) {
        noise = noise * 1664525u + 1013904223u;
        const int edge = ((x / 3 + y / 2 + c) % 2) * 90;
        samples[(static_cast<std::size_t>(y) * width + x) * components + c] =
            static_cast<unsigned char>((x * 255 / width + y * 97 / height + edge + (noise >> 28)) & 0xff);
      }
  return samples;
}

int pixel_format(int components) { return components == 1 ? TJPF_GRAY : components == 4 ? TJPF_CMYK : TJPF_RGB; }

// 4:2:0 for colour unless `subsampling` says otherwise.
std::vector<unsigned char> turbo_jpeg(const std::vector<unsigned char>& samples, int width, int height,
                                      int components, int quality, int subsampling = TJSAMP_420) {
  Handle handle(tjInitCompress());
  unsigned char* out = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(handle.get(), samples.data(), width, 0, height, pixel_format(components), &out, &size,
                        components == 1 ? TJSAMP_GRAY : subsampling, quality, 0),
            0);
  std::vector<unsigned char> jpeg(out, out + size);
  tjFree(out);
  return jpeg;
}

std::vector<unsigned char> planes_of(const std::vector<unsigned char>& jpeg, int width, int height) {
  Handle handle(tjInitDecompress());
  std::vector<unsigned char> planes(tjBufSizeYUV2(width, 1, height, TJSAMP_420));
  EXPECT_EQ(tjDecompressToYUV2(handle.get(), jpeg.data(), jpeg.size(), planes.data(), width, 1, height, 0), 0);
  return planes;
}

// The same coefficients with Huffman tables fitted to them, every marker kept.
std::vector<unsigned char> fitted_afterwards(const std::vector<unsigned char>& jpeg) {
  const std::string fitted = test::jpegtran({"-optimize", "-copy", "all"}, std::string(jpeg.begin(), jpeg.end()));
  return std::vector<unsigned char>(fitted.begin(), fitted.end());
}

const int SIZES[][2] = {{5, 1}, {6, 3}, {17, 9}, {33, 17}, {64, 48}, {101, 77}};

TEST(JpegCodec, RgbFromPlanesIsLibjpegsOwnDecoding) {
  for (const auto& size : SIZES) {
    const int width = size[0], height = size[1];
    const std::vector<unsigned char> jpeg = turbo_jpeg(picture(width, height, 3), width, height, 3, 90);
    const std::vector<unsigned char> planes = planes_of(jpeg, width, height);
    Yuv420ToRgb converted(planes.data(), width, height);
    std::vector<unsigned char> ours(static_cast<std::size_t>(width) * 3 * height);
    converted.rows(0, height, ours.data());
    JpegRows decoded(jpeg.data(), jpeg.size(), 3);
    std::vector<unsigned char> theirs(ours.size());
    ASSERT_EQ(decoded.read(theirs.data(), height), height);
    EXPECT_EQ(ours, theirs) << width << "x" << height;
  }
}

// The decoder of a JPEG that is encoded again reads it a band at a time, so
// that a stop need not wait for the whole image; it gives the samples
// TurboJPEG's whole-image calls give.
TEST(JpegCodec, DecodingABandAtATimeGivesTurboJpegsSamples) {
  for (const auto& size : SIZES) {
    const int width = size[0], height = size[1];
    const std::vector<unsigned char> yuv420 = turbo_jpeg(picture(width, height, 3), width, height, 3, 90);
    std::vector<unsigned char> planes(tjBufSizeYUV2(width, 1, height, TJSAMP_420));
    ASSERT_TRUE(decode_yuv420_planes(yuv420.data(), yuv420.size(), planes.data()));
    EXPECT_EQ(planes, planes_of(yuv420, width, height)) << width << "x" << height;

    for (const auto& [components, subsampling] : {std::pair{1, TJSAMP_GRAY}, std::pair{3, TJSAMP_444},
                                                 std::pair{3, TJSAMP_420}, std::pair{4, TJSAMP_420}}) {
      const std::vector<unsigned char> jpeg =
          turbo_jpeg(picture(width, height, components), width, height, components, 90, subsampling);
      std::vector<unsigned char> theirs(static_cast<std::size_t>(width) * height * components);
      Handle handle(tjInitDecompress());
      ASSERT_EQ(tjDecompress2(handle.get(), jpeg.data(), jpeg.size(), theirs.data(), width, 0, height,
                              pixel_format(components), 0),
                0);
      JpegRows rows(jpeg.data(), jpeg.size(), components);
      std::vector<unsigned char> ours(theirs.size());
      ASSERT_EQ(rows.read(ours.data(), height), height);
      EXPECT_EQ(ours, theirs) << width << "x" << height << ", " << components << " components, sampling "
                              << subsampling;
    }
  }
}

TEST(JpegCodec, OneEncodingGivesTheBytesOfTurboJpegsWithTablesFittedAfterwards) {
  for (const auto& size : SIZES) {
    const int width = size[0], height = size[1];
    for (int components : {1, 3, 4}) {
      const std::vector<unsigned char> samples = picture(width, height, components);
      const std::vector<unsigned char> before = turbo_jpeg(samples, width, height, components, 55);
      EXPECT_EQ(encode_rows_as_jpeg(samples.data(), width, height, width * components, components, 55),
                fitted_afterwards(before))
          << width << "x" << height << ", " << components << " components";
    }
    // From planes, as a 4:2:0 JPEG is encoded again at another quality.
    const std::vector<unsigned char> source = turbo_jpeg(picture(width, height, 3), width, height, 3, 90);
    const std::vector<unsigned char> planes = planes_of(source, width, height);
    Handle handle(tjInitCompress());
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    ASSERT_EQ(tjCompressFromYUV(handle.get(), planes.data(), width, 1, height, TJSAMP_420, &out, &out_size, 75, 0),
              0);
    const std::vector<unsigned char> expected = fitted_afterwards({out, out + out_size});
    tjFree(out);
    EXPECT_EQ(encode_yuv420_as_jpeg(planes.data(), width, height, 75), expected) << width << "x" << height;
  }
}

}  // namespace
}  // namespace sheafly
