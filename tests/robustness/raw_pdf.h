// PDFs written object by object, with a correct xref unless a test breaks it:
// for files whose structure is itself the fault (loops, lies, deep nesting).
#pragma once

#include <string>
#include <vector>

namespace sheafly::test {

struct RawObject {
  std::string dict;    ///< the object's text; a dictionary when `stream` is set
  std::string stream = {};  ///< stream bytes, if any (/Length is the caller's business)
  bool has_stream = false;
};

/// Object n is objects[n - 1]; the trailer's /Root is 1 0 R.
std::string raw_pdf(const std::vector<RawObject>& objects);

/// A content stream object that paints XObject /X<n> for each n in `names`.
RawObject paint(const std::vector<int>& names);

/// A stream object.
RawObject stream_object(const std::string& dict, const std::string& bytes);

}  // namespace sheafly::test
