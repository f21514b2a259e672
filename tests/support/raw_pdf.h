// PDFs written object by object from PDF syntax, with a correct xref table:
// the one layout under every fixture of the tests, from the described
// documents of pdf_fixture.h to files whose structure is itself the fault
// (loops, lies, deep nesting) and fixtures whose every annotation, field and
// outline entry a test names by hand.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sheafly::test {

class RawPdf {
 public:
  /// A fresh object number, to be filled by `set` or `set_stream`.
  int reserve();
  /// Object `num` is `body` ("<< /Type /Page ... >>").
  void set(int num, std::string body);
  /// Object `num` is a stream of `data` with `dict_entries` and its /Length in
  /// its dictionary.
  void set_stream(int num, const std::string& dict_entries, const std::string& data);
  int add(std::string body);
  int add_stream(const std::string& dict_entries, const std::string& data);

  /// The file, with object `root` as the catalog; every reserved object must be set.
  std::string bytes(int root) const;
  /// The same with the objects `packed` (no streams) in one object stream,
  /// stored unfiltered, and a cross-reference stream in place of the table.
  std::string bytes(int root, const std::set<int>& packed) const;
  void write(const std::string& path, int root) const;

 private:
  std::vector<std::optional<std::string>> bodies_;  // object n is bodies_[n - 1]
};

/// "12 0 R"
std::string ref(int num);

/// One object of a file given as a list.
struct RawObject {
  std::string dict;         ///< the object's text; a dictionary when `has_stream` is set
  std::string stream = {};  ///< stream bytes, if any (/Length is the caller's business)
  bool has_stream = false;
};

/// Object n is objects[n - 1]; the trailer's /Root is 1 0 R.
std::string raw_pdf(const std::vector<RawObject>& objects);

/// A stream object.
RawObject stream_object(const std::string& dict, const std::string& bytes);

/// A content stream object that paints XObject /X<n> for each n in `names`.
RawObject paint(const std::vector<int>& names);

}  // namespace sheafly::test
