/*
 * Builds PDF files in memory from object bodies given as raw text. Numbers are handed out before
 * bodies are filled in, so objects can refer to each other in cycles. Both serialisers walk the
 * bodies in number order, note where each object starts in the output and write the
 * cross-reference data from those offsets. Bodies are copied through unparsed.
 */
#include "raw_pdf.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "test_tools.h"

namespace sheafly::test {

std::string ref(int num) { return std::to_string(num) + " 0 R"; }

int RawPdf::reserve() {
  // An empty optional marks a number as taken but unfilled. The size after appending is the
  // 1-based number, so the first call returns 1.
  bodies_.emplace_back();
  return static_cast<int>(bodies_.size());
}

void RawPdf::set(int num, std::string body) { bodies_.at(num - 1) = std::move(body); }

// /Length counts the data alone, not the newline before endstream: "q Q" gives 3.
void RawPdf::set_stream(int num, const std::string& dict_entries, const std::string& data) {
  set(num, "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
               "\nendstream");
}

int RawPdf::add(std::string body) {
  const int num = reserve();
  set(num, std::move(body));
  return num;
}

int RawPdf::add_stream(const std::string& dict_entries, const std::string& data) {
  const int num = reserve();
  set_stream(num, dict_entries, data);
  return num;
}

std::string RawPdf::bytes(int root) const {
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < bodies_.size(); ++i) {
    if (!bodies_[i]) throw std::logic_error("object " + std::to_string(i + 1) + " reserved, never set");
    // Taken before the append, so it points at the object's own number. The header is 15 bytes
    // long, so object 1 starts at 15.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + *bodies_[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(bodies_.size() + 1) + "\n0000000000 65535 f\r\n";
  for (std::size_t offset : offsets) {
    char entry[32];
    // Readers find a row by multiplication, so each must be exactly 20 bytes: 10 digits, space, 5
    // digits, space, n, CR, LF.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", offset);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(bodies_.size() + 1) + " /Root " + ref(root) +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string RawPdf::bytes(int root, const std::set<int>& packed) const {
  struct Entry {
    int type;  // 1: at an offset, 2: in the object stream
    std::size_t field;  // the offset, or the object stream's number
    int index = 0;
  };
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  // Slots for object 0, the bodies, the object stream and the xref stream: five bodies give slots
  // 0 to 7.
  std::vector<Entry> entries(bodies_.size() + 3);
  for (std::size_t i = 0; i < bodies_.size(); ++i) {
    if (!bodies_[i]) throw std::logic_error("object " + std::to_string(i + 1) + " reserved, never set");
    if (packed.count(static_cast<int>(i + 1))) continue;
    entries[i + 1] = {1, out.size()};
    out += std::to_string(i + 1) + " 0 obj\n" + *bodies_[i] + "\nendobj\n";
  }
  const int stream = static_cast<int>(bodies_.size()) + 1, xref = stream + 1;
  std::string head, body;
  int index = 0;
  // The head pairs each number with its offset in the body part. With objects 2 and 4 packed and
  // object 2 ten bytes long, it reads "2 0 4 11 ", as the newline adds a byte.
  for (int num : packed) {
    head += std::to_string(num) + " " + std::to_string(body.size()) + " ";
    body += *bodies_.at(num - 1) + "\n";
    entries[num] = {2, static_cast<std::size_t>(stream), index++};
  }
  head += "\n";
  entries[stream] = {1, out.size()};
  out += std::to_string(stream) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(packed.size()) + " /First " +
         std::to_string(head.size()) + " /Length " + std::to_string(head.size() + body.size()) + " >>\nstream\n" +
         head + body + "\nendstream\nendobj\n";
  // The xref stream lists itself, so its offset must be known before the rows are built.
  entries[xref] = {1, out.size()};
  // Entries of 1 + 4 + 2 bytes, big-endian; object 0 is free.
  std::string rows;
  for (int num = 0; num <= xref; ++num) {
    const Entry& e = entries[num];
    const std::uint64_t field = num == 0 ? 0 : e.field;
    const int last = num == 0 ? 0xFFFF : e.index;
    rows += static_cast<char>(num == 0 ? 0 : e.type);
    // Offset 300 becomes 00 00 01 2C; offsets must fit in 32 bits.
    for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>((field >> shift) & 0xFF);
    rows += static_cast<char>((last >> 8) & 0xFF);
    rows += static_cast<char>(last & 0xFF);
  }
  out += std::to_string(xref) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(xref + 1) +
         " /W [1 4 2] /Root " + ref(root) + " /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows +
         "\nendstream\nendobj\nstartxref\n" + std::to_string(entries[xref].field) + "\n%%EOF\n";
  return out;
}

void RawPdf::write(const std::string& path, int root) const { write_bytes(path, bytes(root)); }

std::string raw_pdf(const std::vector<RawObject>& objects) {
  RawPdf pdf;
  for (const RawObject& object : objects)
    pdf.add(object.has_stream ? object.dict + "\nstream\n" + object.stream + "\nendstream" : object.dict);
  return pdf.bytes(1);
}

RawObject stream_object(const std::string& dict, const std::string& bytes) { return {dict, bytes, true}; }

RawObject paint(const std::vector<int>& names) {
  std::string ops;
  // q and Q keep the scaling from piling up: without them the second XObject would be scaled by
  // 100 twice.
  for (int n : names) ops += "q 100 0 0 100 0 0 cm /X" + std::to_string(n) + " Do Q\n";
  return stream_object("<< /Length " + std::to_string(ops.size()) + " >>", ops);
}

}  // namespace sheafly::test
