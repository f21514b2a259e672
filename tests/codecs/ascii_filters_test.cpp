// The strict ASCII decoders: what every reader decodes alike gives bytes,
// anything a reader would have to guess at gives nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "operations/codecs/ascii_filters.h"

namespace sheafly {
namespace {

using std::string_literals::operator""s;

struct Case {
  const char* text;
  std::optional<std::string> bytes;
};

TEST(AsciiFilters, Ascii85) {
  const Case cases[] = {
      {"87cURD]i,\"Ebo80~>", "Hello World!"},
      {"87cUR\n D]i,\"\rEbo80 ~>\n", "Hello World!"},  // white space between and after
      {"z~>", "\0\0\0\0"s},
      {"zz!!~>", std::string(8, '\0') + '\0'},          // a short group of two gives one byte
      {"9jqo^~>", "Man "},
      {"9jqo~>", "Man"},                                 // a short group of four gives three
      {"~>", ""},
      {"s8W-!~>", "\xff\xff\xff\xff"},
      {"s8W-\"~>", std::nullopt},                        // past 2^32 - 1
      {"9~>", std::nullopt},                             // one character carries no byte
      {"9jqo^", std::nullopt},                           // no end mark
      {"9jqo^~> x", std::nullopt},                       // text after the end
      {"9k&2e~>", "Mbt "},
      {"9j{o^~>", std::nullopt},                         // '{' is outside '!'..'u'
      {"9jzo^~>", std::nullopt},                         // 'z' inside a group
      {"<~9jqo^~>", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ascii85_decoded(c.text), c.bytes) << c.text;
}

TEST(AsciiFilters, AsciiHex) {
  const Case cases[] = {
      {"48656c6C6F>", "Hello"},
      {"48 65\n6c 6c\t6f >\r\n", "Hello"},
      {"4>", "\x40"},  // a lone last digit is followed by 0
      {">", ""},
      {"4865", std::nullopt},   // no end mark
      {"48g5>", std::nullopt},  // not a digit
      {"48>65", std::nullopt},  // text after the end
  };
  for (const Case& c : cases) EXPECT_EQ(ascii_hex_decoded(c.text), c.bytes) << c.text;
}

}  // namespace
}  // namespace sheafly
