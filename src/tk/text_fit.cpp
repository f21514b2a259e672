#include "tk/text_fit.h"

#include <utility>

namespace sheafly {
namespace {

// One visible character: a code point with the marks that belong to it
// (combining marks, variation selectors, joined emoji), never split apart.
struct Cluster {
  std::string text;
  char32_t first = 0;
};

char32_t decode(const std::string& s, size_t& at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b = byte(at);
  int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
  if (extra < 0 || at + extra >= s.size()) {  // not UTF-8, or cut short
    ++at;
    return 0xFFFD;
  }
  char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  at += extra + 1;
  return cp;
}

bool attaches(char32_t cp) {
  return (cp >= 0x0300 && cp <= 0x036F) || cp == 0x3099 || cp == 0x309A ||
         (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0x200D || cp == 0x20E3 ||
         (cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0xE0020 && cp <= 0xE007F);
}

std::vector<Cluster> clusters_of(const std::string& s) {
  std::vector<Cluster> out;
  bool joiner = false;
  for (size_t at = 0; at < s.size();) {
    size_t start = at;
    char32_t cp = decode(s, at);
    if (!out.empty() && (attaches(cp) || joiner)) {
      out.back().text.append(s, start, at - start);
    } else {
      out.push_back({s.substr(start, at - start), cp});
    }
    joiner = cp == 0x200D;
  }
  return out;
}

bool japanese(char32_t cp) {
  return (cp >= 0x3000 && cp <= 0x30FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0xFF00 && cp <= 0xFFEF);
}

bool one_of(char32_t cp, std::u32string_view set) { return set.find(cp) != set.npos; }

bool opens(char32_t cp) { return one_of(cp, U"(（[「『【〔"); }
bool closes(char32_t cp) { return one_of(cp, U")）]」』】〕"); }

// Japanese line breaking in its simplest form: anywhere between Japanese
// characters, but never before closing punctuation or small kana, nor after
// an opening bracket.
bool may_break_between(char32_t before, char32_t after) {
  if (!japanese(before) && !japanese(after)) return false;
  if (opens(before)) return false;
  return !closes(after) && !one_of(after, U"、。，．・：；？！ー…‥々〜!?.,:;"
                                          U"ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ");
}

// A stretch of text between two places where a line may break, with the
// spaces that follow it (dropped when the line breaks there). `parts` are the
// smaller stretches it is made of, tried when it is too wide for a line.
struct Unit {
  std::string text, space;
  std::vector<Unit> parts;
  bool inside_brackets = false;  // the break after it lies inside brackets
};

// The smallest units of one paragraph: breaks at spaces and between Japanese
// characters. A paragraph's leading spaces stay with its first unit.
std::vector<Unit> pieces_of(const std::string& paragraph) {
  std::vector<Unit> out;
  Unit cur;
  int depth = 0;
  bool indent = true;
  char32_t last = 0;
  for (const Cluster& c : clusters_of(paragraph)) {
    if (c.first == U' ') {
      (indent ? cur.text : cur.space) += c.text;
      continue;
    }
    if (!cur.space.empty() || (!indent && may_break_between(last, c.first))) {
      cur.inside_brackets = depth > 0;
      out.push_back(std::move(cur));
      cur = {};
    }
    indent = false;
    cur.text += c.text;
    last = c.first;
    if (opens(c.first)) ++depth;
    if (closes(c.first) && depth > 0) --depth;
  }
  if (!cur.text.empty()) out.push_back(std::move(cur));
  return out;
}

// Joins consecutive units into one while `joined` says the break between two
// of them is not to be taken; the joined unit keeps them as its parts.
template <class Joined>
std::vector<Unit> group(std::vector<Unit> units, Joined joined) {
  std::vector<Unit> out;
  bool open = false;
  for (Unit& u : units) {
    if (!open) {
      out.push_back({});
    } else {
      out.back().text += out.back().space;
    }
    Unit& g = out.back();
    g.text += u.text;
    g.space = u.space;
    g.inside_brackets = u.inside_brackets;
    open = joined(u);
    g.parts.push_back(std::move(u));
  }
  for (Unit& g : out) {
    if (g.parts.size() == 1) {
      // Moved out first: assigning straight from its own part would free the
      // part while it is being read.
      Unit only = std::move(g.parts.front());
      g = std::move(only);
    } else {
      g.parts.back().space.clear();  // the group's own space follows it
    }
  }
  return out;
}

std::vector<Unit> words_of(const std::string& paragraph) {
  return group(pieces_of(paragraph), [](const Unit& u) { return u.inside_brackets; });
}

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Fills lines greedily. A unit too wide for a line of its own is broken into
// its parts (at last into single characters), starting on the current line.
class LineFiller {
 public:
  /// `max_lines` above 0 stops the filling once that many lines are complete.
  LineFiller(int width, const Measure& measure, int max_lines)
      : width_(width), max_lines_(max_lines), measure_(measure) {}

  bool full() const { return max_lines_ > 0 && static_cast<int>(lines_.size()) >= max_lines_; }

  void add(const Unit& u) {
    std::string joined = line_.empty() ? u.text : line_ + pending_space_ + u.text;
    if (measure_(joined) <= width_) return take(std::move(joined), u.space);
    if (measure_(u.text) <= width_) {
      end_line();
      return take(u.text, u.space);
    }
    std::vector<Unit> parts = u.parts;
    if (parts.empty())
      for (Cluster& c : clusters_of(u.text)) parts.push_back({std::move(c.text), "", {}, false});
    if (parts.size() <= 1) {  // one character wider than the line: it stands alone
      end_line();
      return take(u.text, u.space);
    }
    for (const Unit& part : parts) {
      if (full()) return;
      add(part);
    }
    pending_space_ = u.space;
  }

  void end_paragraph() {
    lines_.push_back(line_);
    line_.clear();
    pending_space_.clear();
  }

  std::vector<std::string> lines() && { return std::move(lines_); }

 private:
  void take(std::string line, const std::string& space) {
    line_ = std::move(line);
    pending_space_ = space;
  }
  void end_line() {
    if (line_.empty()) return;
    lines_.push_back(line_);
    line_.clear();
    pending_space_.clear();
  }

  int width_, max_lines_;
  const Measure& measure_;
  std::vector<std::string> lines_;
  std::string line_, pending_space_;
};

// The lines of `text`, or its first `max_lines` (when above 0): a long library
// message is not measured to its end for the two lines that show of it.
template <class UnitsOf>
std::vector<std::string> fill(const std::string& text, int width, const Measure& measure,
                              UnitsOf units_of, int max_lines = 0) {
  LineFiller filler(width, measure, max_lines);
  for (size_t start = 0; !filler.full();) {
    size_t end = text.find('\n', start);
    for (const Unit& u : units_of(text.substr(start, end - start))) {
      if (filler.full()) break;
      filler.add(u);
    }
    if (!filler.full()) filler.end_paragraph();
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::vector<std::string> lines = std::move(filler).lines();
  if (max_lines > 0 && lines.size() > static_cast<size_t>(max_lines)) lines.resize(max_lines);
  return lines;
}

std::string join_clusters(const std::vector<Cluster>& cl, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += cl[i].text;
  return out;
}

}  // namespace

std::vector<std::string> break_lines(const std::string& text, int width, const Measure& measure,
                                     int max_lines) {
  return fill(text, width, measure, words_of, max_lines);
}

std::vector<std::string> break_sentences(const std::string& text, int width,
                                         const Measure& measure) {
  return fill(text, width, measure, [](const std::string& paragraph) {
    return group(words_of(paragraph), [](const Unit& u) { return !ends_with(u.text, "。"); });
  });
}

FittedText fit_lines(const std::string& text, int width, int max_lines, const Measure& measure) {
  // One line more than shown tells whether anything is left out.
  std::vector<std::string> lines = break_lines(text, width, measure, max_lines + 1);
  if (static_cast<int>(lines.size()) <= max_lines) return {join_lines(lines), false};
  lines.resize(static_cast<size_t>(max_lines));
  std::vector<Cluster> last = clusters_of(lines.back());
  size_t keep = last.size();
  auto shortened = [&] {
    size_t end = keep;
    while (end > 0 && last[end - 1].first == U' ') --end;
    return join_clusters(last, 0, end) + ELLIPSIS;
  };
  while (keep > 0 && measure(shortened()) > width) --keep;
  lines.back() = shortened();
  return {join_lines(lines), true};
}

std::string shorten_middle(const std::string& text, int width, const Measure& measure) {
  if (measure(text) <= width) return text;
  std::vector<Cluster> cl = clusters_of(text);
  auto keeping = [&](size_t kept) {
    size_t head = (kept + 1) / 2, tail = kept / 2;
    return join_clusters(cl, 0, head) + ELLIPSIS + join_clusters(cl, cl.size() - tail, cl.size());
  };
  size_t lo = 0, hi = cl.size();  // keeping(lo) is taken even when it does not fit
  while (lo < hi) {
    size_t mid = (lo + hi + 1) / 2;
    if (measure(keeping(mid)) <= width) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return keeping(lo);
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

}  // namespace sheafly
