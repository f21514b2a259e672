/*
 * Adds up squared sample differences between two images per 16x16 tile and turns them into PSNR
 * values. Each add_band call covers one row of tiles, folds those that count into running totals
 * and the lowest tile PSNR, then steps to the next tile row, so bands have to come in order from
 * the top. The verdict rests on the worst tile alone.
 */
#include "operations/codecs/image_fidelity.h"

#include <algorithm>
#include <cmath>

namespace sheafly {
namespace {

constexpr int TILE = FidelityMeter::BAND;
constexpr double MIN_TILE_PSNR = 30.0;

double psnr_of(double squares, double samples) {
  // Equal samples would divide by zero, so they get the cap of 99, as does an empty comparison.
  // With every sample off by 8 the result is 10*log10(65025/64), about 30.07 dB, which passes; off
  // by 9 gives about 29.05, which fails.
  return squares == 0 ? 99.0 : std::min(99.0, 10 * std::log10(255.0 * 255.0 * samples / squares));
}

}  // namespace

FidelityMeter::FidelityMeter(int width, int components, const GraphicTiles* only)
    : width_(width), components_(components), only_(only), tile_squares_(static_cast<std::size_t>((width + TILE - 1) / TILE)) {}

void FidelityMeter::add_band(const unsigned char* a, int stride_a, const unsigned char* b, int stride_b, int rows) {
  std::fill(tile_squares_.begin(), tile_squares_.end(), 0);
  const std::size_t row_samples = static_cast<std::size_t>(width_) * components_;
  const std::size_t tile_samples = static_cast<std::size_t>(TILE) * components_;
  for (int y = 0; y < rows; ++y) {
    const unsigned char* ra = a + static_cast<std::size_t>(y) * stride_a;
    const unsigned char* rb = b + static_cast<std::size_t>(y) * stride_b;
    // A tile's run of samples at a time: a loop the compiler vectorises.
    for (std::size_t start = 0, t = 0; start < row_samples; start += tile_samples, ++t) {
      const std::size_t end = std::min(row_samples, start + tile_samples);
      std::uint32_t squares = 0;  // at most 16 x 4 x 255^2 per row
      for (std::size_t i = start; i < end; ++i) {
        const int d = ra[i] - rb[i];
        squares += static_cast<std::uint32_t>(d * d);
      }
      tile_squares_[t] += squares;
    }
  }
  for (std::size_t t = 0; t < tile_squares_.size(); ++t) {
    if (only_ && !only_->marked(band_, static_cast<int>(t))) continue;
    // The last column may be narrower: at width 40, tile 2 is min(40, 48) - 32 = 8 pixels wide.
    const int tile_width = std::min(width_, static_cast<int>(t + 1) * TILE) - static_cast<int>(t) * TILE;
    const double tile_samples_counted = static_cast<double>(tile_width) * rows * components_;
    total_ += tile_squares_[t];
    samples_ += tile_samples_counted;
    worst_tile_ = std::min(worst_tile_, psnr_of(static_cast<double>(tile_squares_[t]), tile_samples_counted));
  }
  ++band_;
}

Fidelity FidelityMeter::result() const { return {psnr_of(static_cast<double>(total_), samples_), worst_tile_}; }

bool is_faithful(const Fidelity& fidelity) { return fidelity.worst_tile_psnr >= MIN_TILE_PSNR; }

}  // namespace sheafly
