// Just enough JSON to read what `qpdf --json` prints.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sheafly::test {

struct Json {
  enum class Type { null, boolean, number, string, array, object };
  Type type = Type::null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Json> items;                            ///< array elements
  std::vector<std::pair<std::string, Json>> members;  ///< object members, in order

  /// The member `key`, or a null value when absent (or this is no object).
  const Json& operator[](const std::string& key) const;
  const Json& operator[](std::size_t index) const;
  bool has(const std::string& key) const;
  bool is_null() const { return type == Type::null; }
  /// Compact JSON text, members in their order.
  std::string dump() const;

  static Json parse(const std::string& text);  ///< throws std::runtime_error
};

}  // namespace sheafly::test
