// A job's stop inside the codecs: each coding of an image sees it between
// bands of rows (or pieces) and ends with JobStopped, with libjpeg's structs
// and buffers freed (the sanitizer builds watch them); and a stop that comes
// at any moment of an image's whole way through the codecs either ends it so
// or leaves its results as they would have been.
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "operations/codecs/deflate_size.h"
#include "operations/codecs/flate_image.h"
#include "operations/codecs/image_kind.h"
#include "operations/codecs/jpeg_codec.h"
#include "operations/codecs/jpeg_encode.h"
#include "operations/codecs/jpeg_recode.h"
#include "operations/codecs/jpeg_rows.h"
#include "operations/codecs/resample.h"
#include "operations/error.h"
#include "operations/progress.h"
#include "support/image_data.h"

namespace sheafly {
namespace {

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Rows under PNG's "None" filter: a filter byte before each.
std::string png_rows(const std::string& samples, int width, int height, int components) {
  const std::size_t row = static_cast<std::size_t>(width) * components;
  std::string out;
  for (int y = 0; y < height; ++y) out += '\0' + samples.substr(y * row, row);
  return out;
}

struct Coding {
  const char* what;
  std::function<void(const StopToken*)> run;
};

TEST(CodecStop, EachCodingEndsWithJobStopped) {
  constexpr int W = 640, H = 480;
  const std::string samples = test::smooth_samples(W, H, 3, 7);
  const std::string jpeg = test::jpeg(samples, W, H, 3, 90);
  const std::string stored = test::flate(png_rows(samples, W, H, 3));
  std::vector<unsigned char> planes(tjBufSizeYUV2(W, 1, H, TJSAMP_420));
  std::vector<unsigned char> rows(samples.size());
  const GraphicTiles tiles(bytes(samples), W * 3, W, H, 3);
  const std::vector<unsigned char> again = encode_jpeg(bytes(samples), W, H, W * 3, 3, 55);

  const Coding codings[] = {
      {"decoding to planes",
       [&](const StopToken* stop) { decode_yuv420_planes(bytes(jpeg), jpeg.size(), planes.data(), stop); }},
      {"decoding rows",
       [&](const StopToken* stop) {
         JpegRows decoded(bytes(jpeg), jpeg.size(), 3, stop);
         decoded.read(rows.data(), H);
       }},
      {"decoding to encode again",
       [&](const StopToken* stop) { JpegReencoder source(bytes(jpeg), jpeg.size(), stop); }},
      {"encoding rows", [&](const StopToken* stop) { encode_rows_as_jpeg(bytes(samples), W, H, W * 3, 3, 55, stop); }},
      {"encoding planes", [&](const StopToken* stop) { encode_yuv420_as_jpeg(planes.data(), W, H, 55, stop); }},
      {"comparing", [&](const StopToken* stop) { jpeg_is_faithful(again, bytes(samples), W, H, W * 3, 3, tiles, stop); }},
      {"rewriting losslessly", [&](const StopToken* stop) { smaller_lossless_jpeg(bytes(jpeg), jpeg.size(), stop); }},
      {"shrinking", [&](const StopToken* stop) { area_average(bytes(samples), W, H, W * 3, 3, W / 3, H / 3, stop); }},
      {"finding graphics", [&](const StopToken* stop) { GraphicTiles(bytes(samples), W * 3, W, H, 3, stop); }},
      {"inflating", [&](const StopToken* stop) { decode_flate_samples(bytes(stored), stored.size(), W, H, 3, 15, stop); }},
      {"weighing against deflate",
       [&](const StopToken* stop) { deflates_below(bytes(samples), samples.size(), samples.size(), stop); }},
  };
  for (const Coding& coding : codings) {
    const StopToken running;
    EXPECT_NO_THROW(coding.run(&running)) << coding.what;
    StopToken stop;
    stop.request();
    EXPECT_THROW(coding.run(&stop), JobStopped) << coding.what;
  }
}

// What compress does with a large JPEG photograph: decoded once, its tiles
// looked at, encoded, compared, rewritten without loss.
std::optional<std::vector<unsigned char>> whole_way(const std::string& jpeg, const StopToken* stop) {
  const JpegReencoder source(bytes(jpeg), jpeg.size(), stop);
  const GraphicTiles tiles = source.graphic_tiles();
  const std::vector<unsigned char> again = source.encode(55);
  if (!source.is_faithful(again, tiles)) return std::nullopt;
  return smaller_lossless_jpeg(bytes(jpeg), jpeg.size(), stop);
}

// The stop comes from another thread at moments spread over the image's way
// and a little past its end (the moments only spread the stops: nothing is
// timed), and again over the lossless rewrite alone, whose output buffers
// grow as it writes. libjpeg is left by a jump wherever it is.
TEST(CodecStop, AStopAtAnyMomentEndsTheCodingOrLeavesItsResultWhole) {
  constexpr int W = 1600, H = 1200;
  const std::string jpeg = test::jpeg(test::smooth_samples(W, H, 3, 3), W, H, 3, 92);
  const std::function<std::optional<std::vector<unsigned char>>(const StopToken*)> ways[] = {
      [&](const StopToken* stop) { return whole_way(jpeg, stop); },
      [&](const StopToken* stop) { return smaller_lossless_jpeg(bytes(jpeg), jpeg.size(), stop); },
  };
  for (const auto& way : ways) {
    const auto start = std::chrono::steady_clock::now();
    const std::optional<std::vector<unsigned char>> expected = way(nullptr);
    const auto length = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(expected);
    constexpr int MOMENTS = 10;
    for (int k = 0; k < MOMENTS; ++k) {
      StopToken stop;
      std::thread stopper([&] {
        std::this_thread::sleep_for(length * k / (MOMENTS - 2));
        stop.request();
      });
      try {
        EXPECT_EQ(way(&stop), expected) << "stopped at " << k << "/" << MOMENTS;
      } catch (const JobStopped&) {
      }
      stopper.join();
    }
  }
}

}  // namespace
}  // namespace sheafly
