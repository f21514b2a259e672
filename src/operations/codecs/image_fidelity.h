// How close a lossy copy of an image stays to the image: over the whole image
// and in its worst tile, where a JPEG of a screenshot, a diagram or text shows
// its ringing long before the image's average does.
#pragma once

#include <cstdint>
#include <vector>

namespace sheafly {

struct Fidelity {
  double psnr = 0;             ///< over every sample, in dB (99 when equal)
  double worst_tile_psnr = 0;  ///< of the worst 16x16-pixel tile, in dB
};

/// Compares two images band by band, so that neither need be held whole.
class FidelityMeter {
 public:
  static constexpr int BAND = 16;  ///< rows of a band: one row of tiles
  FidelityMeter(int width, int components);
  /// The next band of both images: BAND rows (fewer only for the last), rows
  /// `stride_a` and `stride_b` bytes apart.
  void add_band(const unsigned char* a, int stride_a, const unsigned char* b, int stride_b, int rows);
  Fidelity result() const;

 private:
  int width_;
  int components_;
  std::vector<std::uint64_t> tile_squares_;
  std::uint64_t total_ = 0;
  double samples_ = 0;
  double worst_tile_ = 99.0;
};

/// Whether a lossy copy is faithful enough to replace the image: at least
/// 32 dB over the image and 22 dB in every tile.
bool is_faithful(const Fidelity& fidelity);

}  // namespace sheafly
