// Fixtures and checks shared by the compress tests: one image per page, the
// compressed result with what the tools say about it, progress.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "op_test_util.h"
#include "operations/operations.h"
#include "support/pdf_checks.h"
#include "support/pdf_fixture.h"
#include "support/test_tools.h"

namespace sheafly::test {

struct ImageCase {
  const char* what;
  ImageSpec image;
  int form_depth = 0;
};

inline ImageSpec jpeg_image(int w, int h, int quality, std::size_t size = 0, ColorSpace cs = ColorSpace::rgb) {
  ImageSpec s{w, h, cs, 8, Filter::dct, quality, size};
  return s;
}

// A JPEG deflated once more, stored in exactly `size` bytes.
inline ImageSpec deflated_jpeg_image(int w, int h, std::size_t size, ColorSpace cs = ColorSpace::rgb) {
  ImageSpec s{w, h, cs, 8, Filter::flate_dct, 90, size};
  return s;
}

inline ImageSpec with(ImageSpec s, bool ImageSpec::*flag) {
  s.*flag = true;
  return s;
}

// One page per case, the case's image alone on it, named Im<page index>.
inline PdfSpec one_image_per_page(const std::vector<ImageCase>& cases) {
  PdfSpec spec;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    spec.images.push_back(cases[i].image);
    spec.images.back().seed = static_cast<unsigned>(i + 1);
    spec.pages.push_back({cases[i].what, {{static_cast<int>(i), cases[i].form_depth}}});
  }
  return spec;
}

// The input, the compressed output and what the tools say about both.
struct Compressed {
  TempDir in, out;
  std::string file = in / "in.pdf";
  std::uint64_t input_size = 0;
  CompressResult result;
  ProgressLog log;

  explicit Compressed(const PdfSpec& spec) {
    write_pdf(file, spec);
    input_size = read_bytes(file).size();
    FileSnapshot inputs({file});
    result = compress_pdf(file, log.callback(), out.path());
    EXPECT_TRUE(inputs.changed().empty()) << "the input was changed";
  }
};

inline void expect_valid_output(const Compressed& c, int pages) {
  EXPECT_EQ(c.result.out_path, c.out / "in_compressed.pdf");
  EXPECT_EQ(list_dir(c.out.path()), std::vector<std::string>{"in_compressed.pdf"}) << "no temporary file stays";
  EXPECT_EQ(c.result.original_size, c.input_size);
  EXPECT_EQ(c.result.new_size, read_bytes(c.result.out_path).size());
  EXPECT_DOUBLE_EQ(c.result.ratio,
                   (1.0 - static_cast<double>(c.result.new_size) / static_cast<double>(c.input_size)) * 100);
  EXPECT_EQ(page_count(c.result.out_path), pages);
  const RunResult check = qpdf_check(c.result.out_path);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

// Page scan reports (i+1)/pages*0.1, then one report per re-encoded image
// (0.1 + (idx+1)/n*0.7 for that image's place idx among n), then the final
// write moves the bar on, never backwards and never to 1.0, then 1.0.
inline void expect_progress(const std::vector<double>& values, int pages, int images, int reencoded) {
  ASSERT_GE(values.size(), static_cast<std::size_t>(pages + reencoded + 1));
  for (int i = 0; i < pages; ++i) EXPECT_DOUBLE_EQ(values[i], (i + 1.0) / pages * 0.1) << "page " << i;
  for (int k = 0; k < reencoded; ++k) {
    const double v = values[pages + k];
    const double idx = std::round((v - 0.1) / 0.7 * images) - 1;
    EXPECT_DOUBLE_EQ(v, 0.1 + (idx + 1) / images * 0.7) << "report " << v << " fits no image";
    if (k > 0) {
      EXPECT_GT(v, values[pages + k - 1]);
    }
  }
  for (std::size_t k = pages + reencoded; k + 1 < values.size(); ++k) {
    EXPECT_GT(values[k], k > 0 ? values[k - 1] : 0.0) << "the final write moved the bar back";
    EXPECT_LT(values[k], 1.0);
  }
  EXPECT_EQ(values.back(), 1.0);
}

// The size limits are only tested if the fixture hits them exactly.
inline void expect_fixture_size(const ImageSpec& image, const std::string& stored) {
  if (image.jpeg_size) {
    EXPECT_EQ(stored.size(), image.jpeg_size) << "fixture";
  }
}

// Image "Im<i>" of page i of a one_image_per_page fixture, as it was and as
// compress left it; nothing when the output page lost it.
struct PageImage {
  PdfImage old_image, new_image;
  std::string old_stream;
};

inline std::optional<PageImage> page_image(const PdfInspector& before, const PdfInspector& after, int i,
                                    const ImageSpec& spec) {
  const std::string name = "Im" + std::to_string(i);
  PageImage image;
  image.old_image = before.page_images(i).at(name);
  image.old_stream = before.raw_stream(image.old_image.ref);
  expect_fixture_size(spec, image.old_stream);
  const auto images = after.page_images(i);
  const auto found = images.find(name);
  if (found == images.end()) return std::nullopt;
  image.new_image = found->second;
  return image;
}

// A dictionary as qpdf prints it, without its /Length.
inline std::string without_length(std::string dict) {
  const std::size_t at = dict.find("\"/Length\":");
  if (at != std::string::npos) dict.erase(at, dict.find_first_of(",}", at) - at);
  return dict;
}

}  // namespace sheafly::test
