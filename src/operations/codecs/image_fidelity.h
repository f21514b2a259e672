// How close a lossy copy of an image stays to the image: over the whole image
// and in its worst tile, where a JPEG of a screenshot, a diagram or text shows
// its ringing long before the image's average does.
#pragma once

namespace sheafly {

struct Fidelity {
  double psnr = 0;             ///< over every sample, in dB (99 when equal)
  double worst_tile_psnr = 0;  ///< of the worst 16x16-pixel tile, in dB
};

/// Compares two images of `width` x `height` pixels of `components` 8-bit
/// samples each, rows `stride_a` and `stride_b` bytes apart.
Fidelity compare_samples(const unsigned char* a, int stride_a, const unsigned char* b, int stride_b, int width,
                         int height, int components);

/// Whether a lossy copy is faithful enough to replace the image: at least
/// 32 dB over the image and 22 dB in every tile.
bool is_faithful(const Fidelity& fidelity);

}  // namespace sheafly
