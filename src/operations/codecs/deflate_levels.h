// How compress's final write deflates a document's streams anew: the same
// whether it writes MuPDF's document or qpdf's (that of a protected input).
#pragma once

#include <cstddef>

namespace sheafly {

/// Decoded stream content held at once while the workers deflate it.
constexpr std::size_t DEFLATE_BATCH_BYTES = std::size_t{1} << 20;

/// The level for the next batch, after `deflated_so_far` bytes of content:
/// libdeflate's highest, 1-2 % smaller than zlib's level 9 on real documents
/// at about twice its time, which the pool's threads share; past the first
/// 4 MB a large document goes on at level 9 (still smaller than zlib's), so
/// that its time stays what a user waits for.
constexpr int final_deflate_level(std::size_t deflated_so_far) {
  constexpr std::size_t HIGHEST_LEVEL_BYTES = std::size_t{4} << 20;
  return deflated_so_far < HIGHEST_LEVEL_BYTES ? 12 : 9;
}

}  // namespace sheafly
