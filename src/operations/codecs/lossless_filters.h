// The one rule of which PDF stream filters are lossless: undone, they give
// back exactly the bytes that were encoded. Both final writes (MuPDF's and
// qpdf's) deflate anew a stream under only these, and compress takes an
// image under only these for one whose samples are its content.
#pragma once

#include <string_view>

namespace sheafly {

/// Whether the filter named `name` (without its slash) is lossless. The short
/// names of inline images count too: readers take them in streams as well.
inline bool is_lossless_filter(std::string_view name) {
  for (std::string_view lossless : {"FlateDecode", "Fl", "LZWDecode", "LZW", "ASCII85Decode", "A85",
                                    "ASCIIHexDecode", "AHx", "RunLengthDecode", "RL"})
    if (name == lossless) return true;
  return false;
}

}  // namespace sheafly
