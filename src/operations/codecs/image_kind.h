// Telling graphics from photographs by their samples. JPEG's loss on a
// photograph is grain and texture smoothed, which the eye does not miss; on
// graphics (diagrams, screenshots, text, line art) it rings and blotches
// around sharp edges on flat colour. So the image's tiles that hold such
// edges are found first, and only they decide how far a JPEG may go.
#pragma once

#include <cstddef>
#include <vector>

namespace sheafly {

class StopToken;

/// The 16x16-pixel tiles of an image (the fidelity meter's tiles) that hold a
/// sharp edge and few colours.
class GraphicTiles {
 public:
  static constexpr int TILE = 16;
  /// Looks at `width` x `height` pixels of `components` 8-bit samples, rows
  /// `stride` bytes apart (a luma plane will do for colour). Throws
  /// JobStopped between two rows of tiles once `stop` (if any) is asked for.
  GraphicTiles(const unsigned char* samples, int stride, int width, int height, int components,
               const StopToken* stop = nullptr);

  int columns() const { return columns_; }
  bool marked(int row, int column) const { return marks_[static_cast<std::size_t>(row) * columns_ + column] != 0; }
  std::size_t count() const { return count_; }
  /// Too few such tiles to be anything but a photograph: a JPEG at the
  /// ordinary quality needs no check.
  bool photograph() const;

 private:
  int columns_ = 0;
  int rows_ = 0;
  std::vector<unsigned char> marks_;
  std::size_t count_ = 0;
};

}  // namespace sheafly
