// How close a lossy copy of an image stays to the image on the tiles where
// JPEG's loss shows: those holding sharp edges on flat colour or strokes
// (image_kind.h), where a JPEG of a screenshot, a diagram or text rings long
// before the image's average moves.
#pragma once

#include <cstdint>
#include <vector>

#include "operations/codecs/image_kind.h"

namespace sheafly {

struct Fidelity {
  double psnr = 0;             ///< over every sample of the tiles compared, in dB (99 when equal)
  double worst_tile_psnr = 0;  ///< of the worst 16x16-pixel tile compared, in dB
};

/// Compares two images band by band, so that neither need be held whole.
class FidelityMeter {
 public:
  static constexpr int BAND = GraphicTiles::TILE;  ///< rows of a band: one row of tiles
  /// Compares every tile, or only those `only` marks (it must outlive the meter).
  FidelityMeter(int width, int components, const GraphicTiles* only = nullptr);
  /// The next band of both images: BAND rows (fewer only for the last), rows
  /// `stride_a` and `stride_b` bytes apart.
  void add_band(const unsigned char* a, int stride_a, const unsigned char* b, int stride_b, int rows);
  Fidelity result() const;

 private:
  int width_;
  int components_;
  const GraphicTiles* only_;
  int band_ = 0;
  std::vector<std::uint64_t> tile_squares_;
  std::uint64_t total_ = 0;
  double samples_ = 0;
  double worst_tile_ = 99.0;
};

/// Whether a lossy copy of graphics, compared on their graphic tiles, shows
/// no ringing or blotches: every such tile at least 30 dB.
bool is_faithful(const Fidelity& fidelity);

}  // namespace sheafly
