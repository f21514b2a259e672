// Fitting texts into the fixed-size window: lines broken where a reader
// expects them, and names, paths and messages shortened with "…" instead of
// being cut off by the edge of a widget. Widths come from a measure function,
// so the rules work with any font (and with a stand-in one in tests).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sheafly {

/// The width in pixels of a one-line text.
using Measure = std::function<int(const std::string&)>;

inline constexpr const char* ELLIPSIS = "…";

/// Breaks `text` into lines no wider than `width`, keeping its own line
/// breaks. A line breaks at a space (the spaces there are dropped, so no line
/// starts with one) or between Japanese characters where the punctuation
/// allows it; never inside round brackets, unless the bracketed part alone is
/// wider than a line. A word wider than a line is broken between characters.
/// With `max_lines` above 0, stops after that many lines.
std::vector<std::string> break_lines(const std::string& text, int width, const Measure& measure,
                                     int max_lines = 0);

/// Like break_lines, but keeps sentences ("。") whole on a line when they fit.
std::vector<std::string> break_sentences(const std::string& text, int width,
                                         const Measure& measure);

struct FittedText {
  std::string text;        ///< the lines, joined by "\n"
  bool shortened = false;  ///< text was left out: the last line ends in "…"
};

/// At most `max_lines` lines of `text`; what does not fit is replaced by "…".
FittedText fit_lines(const std::string& text, int width, int max_lines, const Measure& measure);

/// `text` when it fits in `width`, else its beginning and end around "…".
std::string shorten_middle(const std::string& text, int width, const Measure& measure);

/// The lines of a text joined by "\n".
std::string join_lines(const std::vector<std::string>& lines);

}  // namespace sheafly
