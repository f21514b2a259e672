// A PDF written object by object from PDF syntax, for fixtures whose every
// annotation, field and outline entry a test names by hand.
#pragma once

#include <map>
#include <string>

namespace sheafly::test {

class RawPdf {
 public:
  /// A fresh object number, to be filled by `set` or `set_stream`.
  int reserve() { return next_++; }
  /// Object `num` is `body` ("<< /Type /Page ... >>").
  void set(int num, const std::string& body) { bodies_[num] = body; }
  /// Object `num` is an unfiltered stream of `data` with `dict_entries` in its dictionary.
  void set_stream(int num, const std::string& dict_entries, const std::string& data);
  int add(const std::string& body);

  /// The file, with object `root` as the catalog.
  std::string bytes(int root) const;
  void write(const std::string& path, int root) const;

 private:
  int next_ = 1;
  std::map<int, std::string> bodies_;
};

/// "12 0 R"
std::string ref(int num);

}  // namespace sheafly::test
