// Lossless ways to make a stream deflate smaller, chosen by the compact
// save per stream: a content stream or a CMap written again with less between
// its tokens, and a PNG predictor for tables of binary numbers (ICC profiles,
// sampled functions). Plain bytes in, plain bytes out: nothing of MuPDF here.
// Private to this folder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sheafly::pdf {

/// `content` (a page's or form's drawing operators) with the same tokens in
/// the same order: comments dropped, one space only where two tokens would
/// otherwise run together, numbers in their shortest form of the same value
/// ("0.500" as ".5", "100.0" as "100", "-0" as "0"). An inline image's data
/// and whatever follows it are kept byte for byte. Nothing when the content
/// does not parse (a string or hex string left open), or nothing is gained.
std::optional<std::string> tighter_content(std::string_view content);

/// Whether `content` is a CMap (a font's ToUnicode or encoding), which is
/// made of the same tokens as a content stream, and can be tightened alike.
bool is_cmap(std::string_view content);

/// A stream's bytes under a PNG predictor: rows of `row_bytes`, each with
/// the Sub filter over samples of `sample_bytes` bytes. The rows fill the
/// data exactly, so decoding gives back the same bytes and nothing more.
struct PredictedRows {
  std::vector<unsigned char> bytes;
  int colors = 0;   // /Colors, with /BitsPerComponent 8
  int columns = 0;  // /Columns
};

/// The predictor forms worth a trial for `size` bytes: one per sample width
/// that divides the data into whole rows of a useful length.
std::vector<PredictedRows> predicted_forms(const unsigned char* data, std::size_t size);

}  // namespace sheafly::pdf
