/*
 * Keeps object bodies by number and turns them into a file only in bytes(), which writes them in
 * number order, notes where each begins and builds the cross-reference table and trailer from
 * those notes. Each reserved number needs a body by then, or bytes() throws std::logic_error.
 */
#include "raw_pdf.h"

#include <cstdio>
#include <stdexcept>

#include "support/test_tools.h"

namespace sheafly::test {

std::string ref(int num) { return std::to_string(num) + " 0 R"; }

void RawPdf::set_stream(int num, const std::string& dict_entries, const std::string& data) {
  bodies_[num] = "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                 "\nendstream";
}

int RawPdf::add(const std::string& body) {
  const int num = reserve();
  set(num, body);
  return num;
}

std::string RawPdf::bytes(int root) const {
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::map<int, std::size_t> offsets;
  for (const auto& [num, body] : bodies_) {
    offsets[num] = out.size();
    out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(next_) + "\n0000000000 65535 f \n";
  for (int num = 1; num < next_; ++num) {
    auto found = offsets.find(num);
    if (found == offsets.end()) throw std::logic_error("object " + std::to_string(num) + " reserved, never set");
    char line[24];
    // A table entry must be exactly 20 bytes, hence the space before the newline. The first object
    // starts after the 15 header bytes, so its entry reads "0000000015 00000 n ".
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", found->second);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(next_) + " /Root " + ref(root) + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

void RawPdf::write(const std::string& path, int root) const { write_bytes(path, bytes(root)); }

}  // namespace sheafly::test
