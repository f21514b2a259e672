// Writing a PDF with object streams, which MuPDF 1.21's writer cannot do:
// every object that is not a stream goes, a hundred at a time, into a deflated
// object stream, and a cross-reference stream replaces the xref table. On
// documents of many small objects (fonts, links, annotations, page
// dictionaries) this takes a fifth or more off the file. Streams are written
// as they are handed over, one at a time, so the output never sits in memory.
// Private to this folder.
#pragma once

#include <libdeflate.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "operations/pdf/call.h"

namespace sheafly::pdf {

class ObjectStreamWriter {
 public:
  /// Writes objects of `doc` (their numbers kept) to `out`, object streams
  /// deflated at libdeflate's `deflate_level`. Only an unencrypted document's
  /// objects, or an encrypted one's as MuPDF decrypted them, are written.
  ObjectStreamWriter(fz_context* c, pdf_document* doc, fz_output* out, int deflate_level);

  /// Object `num`, not a stream, into the object stream being filled.
  void add_object(int num, pdf_obj* obj);
  /// Stream `num` with `dict` (its /Length set to `size` on the way out) and
  /// the `size` bytes of `data` as stored.
  void add_stream(int num, pdf_obj* dict, const unsigned char* data, std::size_t size);
  /// The last object stream, and the cross-reference stream with the
  /// trailer's /Root and /Info; the output is then complete.
  void finish();

 private:
  struct XrefEntry {
    int type = 0;  // 0 free, 1 at an offset, 2 inside an object stream
    std::uint64_t field2 = 0;
    int field3 = 0;
  };
  using Compressor = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>;

  std::uint64_t offset();
  void text(const std::string& s);
  void flush_object_stream();
  int new_object();
  void write_xref_stream();
  std::string deflated(const unsigned char* data, std::size_t size);

  fz_context* c_;
  pdf_document* doc_;
  fz_output* out_;
  Compressor compressor_;
  std::vector<XrefEntry> xref_;
  int next_num_ = 0;
  HeldBuffer body_;  // the object stream being filled
  Held<fz_output, fz_drop_output> body_out_;
  std::vector<std::pair<int, std::size_t>> members_;  // object number, offset in the body
};

}  // namespace sheafly::pdf
