/*
 * Turns the text of a drag and drop into file paths. `decode_uri_list` makes paths from a
 * text/uri-list body. Drop data written as a Tcl list is cut up by `drop_pieces`, which tries the
 * strict `read_tcl_list` first and falls back on `split_by_pattern`. The pieces are then filtered
 * through `is_pdf_file`; `take_dropped` also looks into folders and counts what it passes over.
 * The functions share no state, and apart from the file checks they work on their arguments alone.
 */
#include "drop_data.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "operations/input/input_file.h"

namespace sheafly {
namespace {

// Compared by value instead of with std::isspace, so neither the locale nor the negative chars of
// UTF-8 bytes matter.
bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Appends to `out` without clearing it. Runs of spaces yield no empty words: " a  b " gives "a"
// and "b".
void split_ascii_space(std::string_view text, std::vector<std::string>& out) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_ascii_space(text[i])) ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
}

bool ends_with_pdf(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  // Only ASCII letters are folded, so ".PDF" and ".Pdf" pass under any locale.
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return tail == ".pdf";
}


int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works byte by byte: "%41" is 4 * 16 + 1 = 65, "A", and the escaped bytes of a UTF-8 character
// come out side by side. A "%" without two hex digits after it is kept as it is, so "100%" is
// unchanged.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// The regular-expression reading of the drop data, for text that is not a
// well-formed Tcl list: "{" + one or more non-"}" characters + "}" is an element.
void split_by_pattern(std::string_view data, std::vector<std::string>& pieces) {
  if (data.find('{') == std::string_view::npos) {
    split_ascii_space(data, pieces);
    return;
  }
  // Collects the text outside the braces, which is split at white space last. So `a {b c} d` gives
  // "b c", "a", "d", the same braces-first order as in `drop_pieces`.
  std::string rest;
  size_t i = 0, copied = 0;
  while ((i = data.find('{', i)) != std::string_view::npos) {
    size_t close = data.find('}', i + 1);
    // An opening brace that is never closed is ordinary text, along with all that follows it.
    if (close == std::string_view::npos) break;
    if (close == i + 1) {  // "{}" is no element
      // `copied` stays put, so the two characters remain part of the text outside the braces.
      ++i;
      continue;
    }
    pieces.emplace_back(data.substr(i + 1, close - i - 1));
    rest.append(data.substr(copied, i - copied));
    copied = i = close + 1;
  }
  rest.append(data.substr(copied));
  split_ascii_space(rest, pieces);
}

}  // namespace

// False means the text is no well-formed list. Elements read before the fault stay in `out`, so
// use it only after true.
bool read_tcl_list(std::string_view s, std::vector<ListElement>& out) {
  size_t i = 0;
  auto backslash = [&](std::string& into) {
    // s[i] is the backslash; Tcl's list quoting only escapes single characters.
    if (i + 1 >= s.size()) {
      // A backslash at the very end has nothing to escape and stands for itself.
      into.push_back('\\');
      ++i;
      return;
    }
    char c = s[i + 1];
    switch (c) {
      case 'n': into.push_back('\n'); break;
      case 't': into.push_back('\t'); break;
      case 'r': into.push_back('\r'); break;
      case 'f': into.push_back('\f'); break;
      case 'v': into.push_back('\v'); break;
      case 'a': into.push_back('\a'); break;
      case 'b': into.push_back('\b'); break;
      case '\n': into.push_back(' '); break;
      default: into.push_back(c);
    }
    i += 2;
  };
  while (true) {
    while (i < s.size() && is_ascii_space(s[i])) ++i;
    if (i >= s.size()) return true;
    ListElement el;
    if (s[i] == '{') {
      // Braced text is taken as written, backslashes included; only the nesting is counted.
      int depth = 1;
      size_t start = ++i;
      while (i < s.size() && depth > 0) {
        if (s[i] == '\\') {
          // An escaped brace does not count towards the depth. A backslash as the last character
          // moves `i` past the end with the brace still open, and the list is refused.
          i += 2;
          continue;
        }
        if (s[i] == '{') ++depth;
        if (s[i] == '}') --depth;
        ++i;
      }
      if (depth != 0 || i > s.size()) return false;
      // `i` is now just past the closing brace: for "{a b}" `start` is 1 and `i` is 5, so 3
      // characters are taken.
      el.text = std::string(s.substr(start, i - 1 - start));
      el.braced = true;
    } else if (s[i] == '"') {
      ++i;
      while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\') backslash(el.text);
        else el.text.push_back(s[i++]);
      }
      if (i >= s.size()) return false;
      ++i;
    } else {
      // Braces and quotes inside a bare word are plain characters: `a{b` is one element.
      while (i < s.size() && !is_ascii_space(s[i])) {
        if (s[i] == '\\') backslash(el.text);
        else el.text.push_back(s[i++]);
      }
    }
    if (i < s.size() && !is_ascii_space(s[i])) return false;  // "{a}b" is no list
    out.push_back(std::move(el));
  }
}

// The name is tested first, so the header check runs only for names ending in ".pdf". Exceptions
// other than `OperationError` pass through.
bool is_pdf_file(const std::string& path) {
  if (!ends_with_pdf(path)) return false;
  try {
    check_pdf_header(path);
    return true;
  } catch (const OperationError&) {
    return false;
  }
}

namespace {

std::vector<std::string> drop_pieces(std::string_view data) {
  std::vector<std::string> pieces;
  std::vector<ListElement> elements;
  if (read_tcl_list(data, elements)) {
    // Braced elements first, then the bare ones, each in their own order.
    for (auto& e : elements)
      if (e.braced) pieces.push_back(std::move(e.text));
    // Quoted elements count as bare. Each text is moved in just one of the two loops, so none is
    // read after its move.
    for (auto& e : elements)
      if (!e.braced) pieces.push_back(std::move(e.text));
  } else {
    split_by_pattern(data, pieces);
  }
  return pieces;
}

// With an error code, a path that cannot be examined is simply no folder, and nothing is thrown.
bool is_folder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::path(path), ec);
}

}  // namespace

// Keeps PDF files only; unlike `take_dropped`, it neither opens folders nor counts what it leaves
// out.
std::vector<std::string> parse_drop_data(std::string_view data) {
  std::vector<std::string> out;
  for (auto& p : drop_pieces(data))
    if (is_pdf_file(p)) out.push_back(std::move(p));
  return out;
}

bool natural_less(const std::string& a, const std::string& b) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      size_t i1 = i, j1 = j;
      while (i1 < a.size() && digit(a[i1])) ++i1;
      while (j1 < b.size() && digit(b[j1])) ++j1;
      // Runs of digits compare as numbers but are never converted, so their length cannot
      // overflow. Without leading zeros the longer number is the larger: "page2" comes before
      // "page10".
      std::string_view x(a.data() + i, i1 - i), y(b.data() + j, j1 - j);
      while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
      while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      i = i1, j = j1;
      continue;
    }
    char x = a[i], y = b[j];
    char lx = x >= 'A' && x <= 'Z' ? static_cast<char>(x + 32) : x;
    char ly = y >= 'A' && y <= 'Z' ? static_cast<char>(y + 32) : y;
    // Compared as unsigned, so that UTF-8 bytes sort after ASCII.
    if (lx != ly) return static_cast<unsigned char>(lx) < static_cast<unsigned char>(ly);
    ++i, ++j;
  }
  if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
  return a < b;  // equal but for case or leading zeros: a fixed order all the same
}

DroppedFiles take_dropped(std::string_view data) {
  DroppedFiles out;
  for (auto& piece : drop_pieces(data)) {
    if (is_pdf_file(piece)) {
      out.files.push_back(std::move(piece));
    } else if (is_folder(piece)) {
      std::vector<std::string> inside;
      std::error_code ec;
      // Reads one level only. A folder that cannot be opened gives an empty loop and is counted as
      // skipped below.
      for (const auto& entry : std::filesystem::directory_iterator(piece, ec)) {
        std::string path = entry.path().string();
        if (is_pdf_file(path)) inside.push_back(std::move(path));
      }
      // Directories are listed in no particular order. Only the files within this folder are
      // sorted; the dropped pieces keep their own order.
      std::sort(inside.begin(), inside.end(), [](const std::string& x, const std::string& y) {
        return natural_less(x, y);
      });
      // A folder counts once, and only when it holds no PDF; other files lying beside its PDFs are
      // not counted.
      if (inside.empty()) ++out.skipped;
      out.files.insert(out.files.end(), inside.begin(), inside.end());
    } else {
      ++out.skipped;
    }
  }
  return out;
}

std::vector<std::string> decode_uri_list(std::string_view body) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t end = body.find('\n', pos);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(pos, end - pos);
    pos = end + 1;
    // Lines of a URI list end in CR LF; a bare LF is accepted as well.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.substr(0, 7) == "file://") {
      line.remove_prefix(7);
      size_t slash = line.find('/');  // skip the host name, if any
      line.remove_prefix(slash == std::string_view::npos ? line.size() : slash);
    }
    std::string path = percent_decode(line);
    if (!path.empty()) out.push_back(std::move(path));
  }
  return out;
}

}  // namespace sheafly
