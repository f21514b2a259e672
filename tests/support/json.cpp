/*
 * Turns JSON text into a tree of Json values and back into compact text. Json::parse gives the
 * text to a recursive-descent Parser whose methods share one cursor, pos_, and leave it just past
 * what they consumed. Lookups on the finished tree don't throw: a missing key or index yields a
 * shared null value, so lookups can be chained without checking every step.
 */
#include "json.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace sheafly::test {
namespace {

// Returned by reference from both operator[] overloads, so it needs static lifetime. Its own
// members and items are empty, which makes a further lookup on it land here again.
const Json kNull;

std::string quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// Keeps a reference to the text, which must outlive the parser; Json::parse uses it within a
// single expression.
class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text) {}

  // Accepts one value with whitespace around it. For "1 2" the value ends at offset 1, the space
  // is skipped and the parse fails at offset 2.
  Json document() {
    Json v = value();
    skip_space();
    if (pos_ != s_.size()) fail("trailing characters");
    return v;
  }

 private:
  [[noreturn]] void fail(const char* what) const {
    throw std::runtime_error(std::string("JSON: ") + what + " at " + std::to_string(pos_));
  }

  void skip_space() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t'))
      ++pos_;
  }

  // Moves the cursor only on a match, so value() can try one word after another from the same
  // place.
  bool take(const char* word) {
    const std::string w(word);
    if (s_.compare(pos_, w.size(), w) != 0) return false;
    pos_ += w.size();
    return true;
  }

  Json value() {
    skip_space();
    if (pos_ >= s_.size()) fail("unexpected end");
    Json v;
    const char c = s_[pos_];
    if (c == '{') {
      v.type = Json::Type::object;
      ++pos_;
      skip_space();
      // At the end of the text s_[pos_] reads the string's terminating null, so truncated input
      // fails these comparisons and reaches fail().
      if (s_[pos_] == '}') return ++pos_, v;
      for (;;) {
        skip_space();
        if (s_[pos_] != '"') fail("expected a key");
        std::string key = string();
        skip_space();
        if (s_[pos_++] != ':') fail("expected ':'");
        // Duplicate keys are all kept in source order; operator[] then finds the first.
        v.members.emplace_back(std::move(key), value());
        skip_space();
        if (s_[pos_] == ',') { ++pos_; continue; }
        if (s_[pos_] == '}') { ++pos_; return v; }
        fail("expected ',' or '}'");
      }
    }
    if (c == '[') {
      v.type = Json::Type::array;
      ++pos_;
      skip_space();
      if (s_[pos_] == ']') return ++pos_, v;
      for (;;) {
        v.items.push_back(value());
        skip_space();
        if (s_[pos_] == ',') { ++pos_; continue; }
        if (s_[pos_] == ']') { ++pos_; return v; }
        fail("expected ',' or ']'");
      }
    }
    if (c == '"') {
      v.type = Json::Type::string;
      v.string = string();
      return v;
    }
    if (take("true")) { v.type = Json::Type::boolean; v.boolean = true; return v; }
    if (take("false")) { v.type = Json::Type::boolean; return v; }
    if (take("null")) return v;
    char* end = nullptr;
    // strtod shows where the number stops: for "12," end lies two characters on and becomes the
    // new cursor. An unmoved end means there was no number.
    v.number = std::strtod(s_.c_str() + pos_, &end);
    if (end == s_.c_str() + pos_) fail("unexpected character");
    v.type = Json::Type::number;
    pos_ = static_cast<std::size_t>(end - s_.c_str());
    return v;
  }

  unsigned hex4() {
    if (pos_ + 4 > s_.size()) fail("short \\u escape");
    const unsigned cp = static_cast<unsigned>(std::stoul(s_.substr(pos_, 4), nullptr, 16));
    pos_ += 4;
    return cp;
  }

  // Appends a code point as one to four bytes: 0x20AC takes the three-byte branch and gives E2 82
  // AC.
  static void put_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Expects the cursor on the opening quote and leaves it after the closing one.
  std::string string() {
    ++pos_;  // opening quote
    std::string out;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) fail("bad escape");
      c = s_[pos_++];
      switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && take("\\u")) cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4() - 0xDC00);
          put_utf8(out, cp);
          break;
        }
        // An escaped quote, backslash or slash stands for itself.
        default: out += c;
      }
    }
    if (pos_ >= s_.size()) fail("unterminated string");
    ++pos_;
    return out;
  }

  const std::string& s_;
  std::size_t pos_ = 0;
};

}  // namespace

const Json& Json::operator[](const std::string& key) const {
  for (const auto& [k, v] : members)
    if (k == key) return v;
  return kNull;
}

const Json& Json::operator[](std::size_t index) const { return index < items.size() ? items[index] : kNull; }

// Tells a member whose value is null from an absent one, which operator[] cannot do.
bool Json::has(const std::string& key) const {
  for (const auto& member : members)
    if (member.first == key) return true;
  return false;
}

std::string Json::dump() const {
  switch (type) {
    case Type::null: return "null";
    case Type::boolean: return boolean ? "true" : "false";
    case Type::number: {
      char text[32];
      // 17 significant digits are enough to read the same double back; 0.1 prints as
      // 0.10000000000000001.
      std::snprintf(text, sizeof text, "%.17g", number);
      return text;
    }
    case Type::string: return quote(string);
    case Type::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += items[i].dump();
      }
      return out + "]";
    }
    case Type::object: {
      std::string out = "{";
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i) out += ',';
        out += quote(members[i].first);
        out += ':';
        out += members[i].second.dump();
      }
      return out + "}";
    }
  }
  return "null";
}

Json Json::parse(const std::string& text) { return Parser(text).document(); }

}  // namespace sheafly::test
