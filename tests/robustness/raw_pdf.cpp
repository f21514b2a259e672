/*
 * Turns a list of objects into the bytes of a whole PDF, numbering them from 1 by position and
 * writing dictionaries and streams as given, unchecked.
 */
#include "raw_pdf.h"

#include <cstdio>

namespace sheafly::test {

std::string raw_pdf(const std::vector<RawObject>& objects) {
  std::string out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i].dict;
    if (objects[i].has_stream) out += "\nstream\n" + objects[i].stream + "\nendstream";
    out += "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    // An entry must be exactly 20 bytes, hence the padding and the space before the newline: the
    // first object, at 15, gives 0000000015.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  // The catalog must be objects[0], as /Root is fixed to object 1.
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

RawObject paint(const std::vector<int>& names) {
  std::string ops;
  // q and Q stop the scaling from compounding across names.
  for (int n : names) ops += "q 100 0 0 100 0 0 cm /X" + std::to_string(n) + " Do Q\n";
  return stream_object("<< /Length " + std::to_string(ops.size()) + " >>", ops);
}

RawObject stream_object(const std::string& dict, const std::string& bytes) {
  return {dict, bytes, true};
}

}  // namespace sheafly::test
