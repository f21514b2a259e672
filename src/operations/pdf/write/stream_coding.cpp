#include "operations/pdf/write/stream_coding.h"

#include <algorithm>

namespace sheafly::pdf {
namespace {

bool is_space(unsigned char ch) {
  return ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t' || ch == '\f' || ch == '\0';
}

bool is_delimiter(unsigned char ch) {
  switch (ch) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
      return true;
    default:
      return false;
  }
}

bool is_regular(unsigned char ch) { return !is_space(ch) && !is_delimiter(ch); }

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// A number's shortest text of the same decimal value; any other token as it
// is. Only plain decimals count: "1.2.3", "--1" or "5-" are left alone, as a
// reader may take them in its own way.
std::string_view shortest_number(std::string_view token, std::string& scratch) {
  std::size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  const std::size_t int_start = i;
  while (i < token.size() && is_digit(token[i])) ++i;
  std::string_view whole = token.substr(int_start, i - int_start);
  std::string_view fraction;
  if (i < token.size() && token[i] == '.') {
    const std::size_t frac_start = ++i;
    while (i < token.size() && is_digit(token[i])) ++i;
    fraction = token.substr(frac_start, i - frac_start);
  }
  if (i != token.size() || (whole.empty() && fraction.empty())) return token;
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  scratch.clear();
  if (whole.empty() && fraction.empty()) return "0";  // "-0.0" too
  if (negative) scratch += '-';
  scratch += whole;
  if (!fraction.empty()) {
    scratch += '.';
    scratch += fraction;
  }
  return scratch.size() < token.size() ? std::string_view(scratch) : token;
}

// Where the literal string opening at `at` ends (just past its closing
// parenthesis), or npos when it is left open.
std::size_t literal_string_end(std::string_view s, std::size_t at) {
  int depth = 0;
  for (std::size_t i = at; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '(') {
      ++depth;
    } else if (s[i] == ')' && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Rows of at most this many bytes: a row is held twice while it is predicted.
constexpr std::size_t MAX_ROW_BYTES = 8192;
// Shorter rows would add too many filter bytes for a gain to be likely.
constexpr std::size_t MIN_ROW_BYTES = 64;

}  // namespace

std::optional<std::string> tighter_content(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::string scratch;
  bool last_regular = false;  // the output ends in a regular character
  auto emit = [&](std::string_view token) {
    if (last_regular && is_regular(static_cast<unsigned char>(token.front()))) out += ' ';
    out += token;
    last_regular = is_regular(static_cast<unsigned char>(token.back()));
  };
  // Pages may draw several streams one after the other: a separator at either
  // end of the content stays, so that tokens never run together across them.
  if (!s.empty() && (is_space(static_cast<unsigned char>(s.front())) || s.front() == '%')) out += ' ';
  std::size_t i = 0;
  bool gap = false;  // the last thing read was a space or a comment
  while (i < s.size()) {
    const unsigned char ch = static_cast<unsigned char>(s[i]);
    gap = is_space(ch) || ch == '%';
    if (is_space(ch)) {
      ++i;
    } else if (ch == '%') {
      while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
    } else if (ch == '(') {
      const std::size_t end = literal_string_end(s, i);
      if (end == std::string_view::npos) return std::nullopt;
      emit(s.substr(i, end - i));
      i = end;
    } else if (ch == '<' || ch == '>') {
      std::size_t end;
      if (i + 1 < s.size() && s[i + 1] == ch) {
        end = i + 2;  // a dictionary's brackets
      } else if (ch == '<') {
        end = s.find('>', i);
        if (end == std::string_view::npos) return std::nullopt;
        ++end;  // a hex string, as it is
      } else {
        end = i + 1;
      }
      emit(s.substr(i, end - i));
      i = end;
    } else if (ch == ')') {
      return std::nullopt;  // a string closed that was never opened
    } else if (is_delimiter(ch) && ch != '/') {
      emit(s.substr(i, 1));
      ++i;
    } else {
      const std::size_t start = i;
      ++i;  // a name's slash, or the first regular character
      while (i < s.size() && is_regular(static_cast<unsigned char>(s[i]))) ++i;
      const std::string_view token = s.substr(start, i - start);
      if (token == "ID") {
        // An inline image: where its data ends is a reader's guess, so the
        // rest of the stream goes out exactly as it came.
        emit(token);
        out += s.substr(i);
        return out.size() < s.size() ? std::optional<std::string>(std::move(out)) : std::nullopt;
      }
      emit(ch == '/' ? token : shortest_number(token, scratch));
    }
  }
  if (gap) out += '\n';
  if (out.size() >= s.size()) return std::nullopt;
  return out;
}

bool is_cmap(std::string_view content) {
  return content.substr(0, 1024).find("begincmap") != std::string_view::npos;
}

std::vector<PredictedRows> predicted_forms(const unsigned char* data, std::size_t size) {
  std::vector<PredictedRows> forms;
  for (const std::size_t sample : {1, 2, 3, 4, 6, 8}) {
    std::size_t row = std::min(size, MAX_ROW_BYTES) / sample * sample;
    while (row >= MIN_ROW_BYTES && size % row != 0) row -= sample;
    if (row < MIN_ROW_BYTES) continue;
    PredictedRows form;
    form.colors = static_cast<int>(sample);
    form.columns = static_cast<int>(row / sample);
    form.bytes.resize(size + size / row);
    unsigned char* out = form.bytes.data();
    for (std::size_t at = 0; at < size; at += row) {
      *out++ = 1;  // Sub: each byte less the one a sample before it
      for (std::size_t k = 0; k < row; ++k)
        *out++ = static_cast<unsigned char>(data[at + k] - (k >= sample ? data[at + k - sample] : 0));
    }
    forms.push_back(std::move(form));
  }
  return forms;
}

}  // namespace sheafly::pdf
