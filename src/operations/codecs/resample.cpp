#include "operations/codecs/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "operations/progress.h"

namespace sheafly {
namespace {

// One new pixel's share of each source pixel along one direction: from
// `first`, the weights of the source pixels its span covers.
struct Span {
  int first = 0;
  std::vector<double> weights;
};

// The spans of `to` new pixels over `from` source pixels, each weight a share
// of the whole span, so that the weights of one span add up to 1.
std::vector<Span> spans(int from, int to) {
  std::vector<Span> out(static_cast<std::size_t>(to));
  const double scale = static_cast<double>(from) / to;
  for (int i = 0; i < to; ++i) {
    const double start = i * scale, end = std::min<double>(from, (i + 1) * scale);
    Span& span = out[i];
    span.first = static_cast<int>(std::floor(start));
    const int last = std::min(from - 1, static_cast<int>(std::ceil(end)) - 1);
    for (int k = span.first; k <= last; ++k) {
      const double covered = std::min<double>(k + 1, end) - std::max<double>(k, start);
      span.weights.push_back(std::max(0.0, covered) / (end - start));
    }
  }
  return out;
}

}  // namespace

std::vector<unsigned char> area_average(const unsigned char* samples, int width, int height, int stride,
                                        int components, int new_width, int new_height, const StopToken* stop) {
  const std::vector<Span> columns = spans(width, new_width), rows = spans(height, new_height);
  const std::size_t row_samples = static_cast<std::size_t>(new_width) * components;
  std::vector<unsigned char> out(row_samples * new_height);
  std::vector<double> narrowed(row_samples), sum(row_samples);
  for (int y = 0; y < new_height; ++y) {
    if (stop) stop->check();
    std::fill(sum.begin(), sum.end(), 0.0);
    const Span& rows_covered = rows[y];
    for (std::size_t r = 0; r < rows_covered.weights.size(); ++r) {
      // The source row narrowed to the new width, then weighed into the sum.
      const unsigned char* source = samples + static_cast<std::size_t>(rows_covered.first + r) * stride;
      for (int x = 0; x < new_width; ++x) {
        const Span& span = columns[x];
        for (int c = 0; c < components; ++c) {
          double value = 0;
          const unsigned char* pixel = source + static_cast<std::size_t>(span.first) * components + c;
          for (double weight : span.weights) {
            value += weight * *pixel;
            pixel += components;
          }
          narrowed[static_cast<std::size_t>(x) * components + c] = value;
        }
      }
      const double weight = rows_covered.weights[r];
      for (std::size_t k = 0; k < row_samples; ++k) sum[k] += weight * narrowed[k];
    }
    unsigned char* target = out.data() + row_samples * y;
    for (std::size_t k = 0; k < row_samples; ++k)
      target[k] = static_cast<unsigned char>(std::clamp(std::lround(sum[k]), 0L, 255L));
  }
  return out;
}

}  // namespace sheafly
