// The Flate image decoder against rows filtered the way PNG encoders do.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "operations/codecs/flate_image.h"
#include "operations/operations.h"

namespace sheafly {
namespace {

// Picks whichever of left (a), above (b) and above-left (c) lies nearest to a + b - c. Ties go to
// a, then b, as PNG defines it, so the <= tests and their order matter. With a=10, b=20, c=12, p
// is 18 and the distances are 8, 2 and 6, so b is predicted.
int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// The same bytes on each run. The i / 13 term keeps the pattern from repeating every 256 bytes, so
// a row or pixel taken from the wrong place is likely to show.
std::vector<unsigned char> pixels(int width, int height, int components) {
  std::vector<unsigned char> out(static_cast<size_t>(width) * height * components);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>((i * 7919 + i / 13) & 0xff);
  return out;
}

// Each row gets filter y % 5, so every PNG filter type is exercised.
std::vector<unsigned char> png_filter(const std::vector<unsigned char>& raw, int width, int height,
                                      int bpp) {
  const size_t row = static_cast<size_t>(width) * bpp;
  std::vector<unsigned char> out;
  for (int y = 0; y < height; ++y) {
    const unsigned char* cur = raw.data() + y * row;
    const unsigned char* up = y ? cur - row : nullptr;
    // Row 0 gets filter 0, so the zeros used for its missing upper row never reach the output. The
    // later filters have a real row above them.
    const int filter = y % 5;
    out.push_back(static_cast<unsigned char>(filter));
    for (size_t i = 0; i < row; ++i) {
      // The neighbour is the same component one pixel back, not the previous byte. In the first
      // pixel of a row it counts as 0.
      const int a = i >= static_cast<size_t>(bpp) ? cur[i - bpp] : 0;
      const int b = up ? up[i] : 0;
      const int c = up && i >= static_cast<size_t>(bpp) ? up[i - bpp] : 0;
      // The sum is made in int, so the average doesn't wrap: 200 and 100 give 150.
      const int predicted[] = {0, a, b, (a + b) / 2, paeth(a, b, c)};
      // The difference is kept modulo 256: 5 - 10 is stored as 251, and adding 10 back gives 5
      // again.
      out.push_back(static_cast<unsigned char>(cur[i] - predicted[filter]));
    }
  }
  return out;
}

// compressBound gives the largest size the output can need; compress then sets size to the length
// really written. The result is a zlib stream, which ends in a four-byte Adler-32 checksum.
std::vector<unsigned char> deflate(const std::vector<unsigned char>& data) {
  uLongf size = compressBound(data.size());
  std::vector<unsigned char> out(size);
  EXPECT_EQ(compress(out.data(), &size, data.data(), data.size()), Z_OK);
  out.resize(size);
  return out;
}

TEST(FlateImage, UndoesEveryPngFilterForGreyRgbAndCmyk) {
  // A one-pixel column has no left neighbours at all.
  for (auto [width, height] : {std::pair{37, 23}, std::pair{1, 6}})
    for (int components : {1, 3, 4}) {
      const auto raw = pixels(width, height, components);
      const auto stored = deflate(png_filter(raw, width, height, components));
      const unsigned char* samples =
          decode_flate_samples(stored.data(), stored.size(), width, height, components, 15);
      EXPECT_EQ(std::vector<unsigned char>(samples, samples + raw.size()), raw)
          << width << "x" << height << ", " << components << " components";
    }
}

// With predictor 1 the rows are stored bare, with no filter byte before each.
TEST(FlateImage, ReadsUnpredictedRows) {
  const int width = 40, height = 10;
  const auto raw = pixels(width, height, 3);
  const auto stored = deflate(raw);
  const unsigned char* samples = decode_flate_samples(stored.data(), stored.size(), width, height, 3, 1);
  EXPECT_EQ(std::vector<unsigned char>(samples, samples + raw.size()), raw);
}

// Data that goes on past the samples, or ends without its checksum, still gives them.
TEST(FlateImage, ReadsTheSamplesOfALongerOrUncheckedStream) {
  const int width = 40, height = 10;
  const auto raw = pixels(width, height, 3);
  auto longer = raw;
  // The image needs 40 * 10 * 3 = 1200 bytes; the stream holds 1700.
  longer.resize(raw.size() + 500, 7);
  auto unchecked = deflate(raw);
  // Cuts exactly the Adler-32 checksum; the deflate data before it stays complete.
  unchecked.resize(unchecked.size() - 4);
  for (const auto& stored : {deflate(longer), unchecked}) {
    const unsigned char* samples = decode_flate_samples(stored.data(), stored.size(), width, height, 3, 1);
    EXPECT_EQ(std::vector<unsigned char>(samples, samples + raw.size()), raw);
  }
}

// Short or damaged data is refused rather than filled in, so the image is left as it was.
TEST(FlateImage, RefusesShortOrDamagedData) {
  const int width = 40, height = 10;
  // One row too few: 1080 bytes where 1200 are needed.
  const auto stored = deflate(pixels(width, height - 1, 3));
  EXPECT_THROW(decode_flate_samples(stored.data(), stored.size(), width, height, 3, 1), OperationError);
  // 0x5a can't begin a zlib stream: its low four bits name method 10, and deflate is 8.
  std::vector<unsigned char> junk(200, 0x5a);
  EXPECT_THROW(decode_flate_samples(junk.data(), junk.size(), width, height, 3, 1), OperationError);
  // Ten rows of 121 bytes, so the length is right for predicted rows, but each filter byte is 9
  // and PNG's types end at 4.
  const auto bad_filter = deflate(std::vector<unsigned char>((width * 3 + 1) * height, 9));
  EXPECT_THROW(decode_flate_samples(bad_filter.data(), bad_filter.size(), width, height, 3, 12),
               OperationError);
}

}  // namespace
}  // namespace sheafly
