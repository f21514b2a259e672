#include "operations/codecs/image_fidelity.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace sheafly {
namespace {

constexpr int TILE = 16;
constexpr double MIN_PSNR = 32.0;
constexpr double MIN_TILE_PSNR = 22.0;

double psnr_of(double squares, double samples) {
  return squares == 0 ? 99.0 : std::min(99.0, 10 * std::log10(255.0 * 255.0 * samples / squares));
}

}  // namespace

Fidelity compare_samples(const unsigned char* a, int stride_a, const unsigned char* b, int stride_b, int width,
                         int height, int components) {
  const int tiles_across = (width + TILE - 1) / TILE;
  std::vector<std::uint64_t> tile_squares(static_cast<std::size_t>(tiles_across));
  std::uint64_t total = 0;
  double worst_tile = 99.0;
  const std::size_t row_samples = static_cast<std::size_t>(width) * components;
  for (int top = 0; top < height; top += TILE) {
    std::fill(tile_squares.begin(), tile_squares.end(), 0);
    const int bottom = std::min(height, top + TILE);
    for (int y = top; y < bottom; ++y) {
      const unsigned char* ra = a + static_cast<std::size_t>(y) * stride_a;
      const unsigned char* rb = b + static_cast<std::size_t>(y) * stride_b;
      for (std::size_t i = 0; i < row_samples; ++i) {
        const int d = ra[i] - rb[i];
        tile_squares[i / components / TILE] += static_cast<std::uint64_t>(d * d);
      }
    }
    for (int t = 0; t < tiles_across; ++t) {
      total += tile_squares[t];
      const int tile_width = std::min(width, (t + 1) * TILE) - t * TILE;
      worst_tile = std::min(
          worst_tile, psnr_of(static_cast<double>(tile_squares[t]),
                              static_cast<double>(tile_width) * (bottom - top) * components));
    }
  }
  return {psnr_of(static_cast<double>(total), static_cast<double>(row_samples) * height), worst_tile};
}

bool is_faithful(const Fidelity& fidelity) {
  return fidelity.psnr >= MIN_PSNR && fidelity.worst_tile_psnr >= MIN_TILE_PSNR;
}

}  // namespace sheafly
