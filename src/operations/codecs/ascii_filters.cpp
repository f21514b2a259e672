/*
 * Turns ASCII85 or hexadecimal text back into bytes in a single pass, gathering digits until they
 * make whole bytes. Both decoders succeed only at the end mark; any earlier fault discards the
 * bytes decoded so far. They share the white space test and keep no state between calls.
 */
#include "operations/codecs/ascii_filters.h"

#include <cstdint>

namespace sheafly {
namespace {

bool is_pdf_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

// Only white space may follow the end mark.
bool only_space_after(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i)
    if (!is_pdf_space(text[i])) return false;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> ascii85_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 5 * 4 + 4);
  // Wider than the 32 bits a group may hold, so that five digits cannot wrap before the range
  // check: "uuuuu" comes to 4437053124, above 4294967295, and is refused.
  std::uint64_t group = 0;
  int count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_pdf_space(c)) continue;
    if (c == '~') {
      if (i + 1 >= text.size() || text[i + 1] != '>' || !only_space_after(text, i + 2)) return std::nullopt;
      if (count == 1) return std::nullopt;  // one character carries no byte
      // For "!!~>", count is 2 and group 0; three rounds of padding make 614124, whose top byte,
      // 0, is the only output.
      if (count > 0) {
        // A short group is read as padded with 'u'; it gives count - 1 bytes.
        for (int k = count; k < 5; ++k) group = group * 85 + 84;
        if (group > 0xffffffffu) return std::nullopt;
        for (int k = 0; k < count - 1; ++k) out.push_back(static_cast<char>(group >> (24 - 8 * k)));
      }
      return out;
    }
    // Inside a started group 'z' falls through to the range check, which refuses it as above 'u'.
    if (c == 'z' && count == 0) {
      out.append(4, '\0');
      continue;
    }
    if (c < '!' || c > 'u') return std::nullopt;
    group = group * 85 + static_cast<std::uint64_t>(c - '!');
    if (++count == 5) {
      if (group > 0xffffffffu) return std::nullopt;
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(group >> (24 - 8 * k)));
      group = 0;
      count = 0;
    }
  }
  return std::nullopt;  // no end mark
}

std::optional<std::string> ascii_hex_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2 + 1);
  // The first digit of a pair still waiting for its second, or -1 when there is none.
  int high = -1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_pdf_space(c)) continue;
    if (c == '>') {
      if (!only_space_after(text, i + 1)) return std::nullopt;
      if (high >= 0) out.push_back(static_cast<char>(high << 4));
      return out;
    }
    const int v = hex_value(c);
    if (v < 0) return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  return std::nullopt;  // no end mark
}

}  // namespace sheafly
