#include "operations/codecs/image_kind.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstdlib>

#include "operations/progress.h"

namespace sheafly {
namespace {

// A step between neighbouring pixels this large (in any component) is an
// edge that JPEG rings around; photographs' optics soften most of theirs.
constexpr int SHARP_STEP = 64;
// A tile of graphics is drawn in few colours (flat fills, a line, text with
// its antialiasing); a photograph's tiles hold far more, even where they
// look smooth, from grain, noise and gradients.
constexpr std::size_t FEW_COLOURS = 32;
// Graphics take up at least this share of an image's tiles (a caption or a
// logo on a photograph does not make it a diagram).
constexpr std::size_t PHOTOGRAPH_TILES_PER_MILLE = 10;

struct TileCounts {
  int sharp = 0;
  std::bitset<1024> colours;  // a hash of each colour met
};

// The largest difference between two pixels over their components.
int step(const unsigned char* a, const unsigned char* b, int components) {
  int d = 0;
  for (int c = 0; c < components; ++c) d = std::max(d, std::abs(a[c] - b[c]));
  return d;
}

std::size_t colour_hash(const unsigned char* pixel, int components) {
  std::uint32_t h = pixel[0];
  for (int c = 1; c < components; ++c) h = h * 0x9E3779B1u + pixel[c];
  return (h ^ (h >> 13)) & 1023;
}

}  // namespace

GraphicTiles::GraphicTiles(const unsigned char* samples, int stride, int width, int height, int components,
                           const StopToken* stop)
    : columns_((width + TILE - 1) / TILE), rows_((height + TILE - 1) / TILE) {
  marks_.assign(static_cast<std::size_t>(columns_) * rows_, 0);
  std::vector<TileCounts> band(static_cast<std::size_t>(columns_));
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = samples + static_cast<std::size_t>(y) * stride;
    const unsigned char* above = y > 0 ? row - stride : nullptr;
    for (int x = 0; x < width; ++x) {
      TileCounts& tile = band[static_cast<std::size_t>(x / TILE)];
      const unsigned char* pixel = row + static_cast<std::size_t>(x) * components;
      tile.colours.set(colour_hash(pixel, components));
      if (x > 0) tile.sharp += step(pixel - components, pixel, components) >= SHARP_STEP;
      if (above) tile.sharp += step(above + static_cast<std::size_t>(x) * components, pixel, components) >= SHARP_STEP;
    }
    if (y % TILE != TILE - 1 && y != height - 1) continue;
    for (int t = 0; t < columns_; ++t) {
      const TileCounts& tile = band[static_cast<std::size_t>(t)];
      if (tile.sharp > 0 && tile.colours.count() <= FEW_COLOURS) {
        marks_[static_cast<std::size_t>(y / TILE) * columns_ + t] = 1;
        ++count_;
      }
    }
    for (TileCounts& tile : band) tile = TileCounts{};
    if (stop) stop->check();
  }
}

bool GraphicTiles::photograph() const { return count_ * 1000 < marks_.size() * PHOTOGRAPH_TILES_PER_MILLE; }

}  // namespace sheafly
