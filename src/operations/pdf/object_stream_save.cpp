// Saving with object streams, which MuPDF 1.21's writer cannot do: every
// object that is not a stream goes, a hundred at a time, into a deflated
// object stream, and a cross-reference stream replaces the xref table. On
// documents of many small objects (fonts, links, annotations, page
// dictionaries) this takes a fifth or more off the file, for little more time
// than MuPDF's own save. Streams are written as they are stored.
#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "operations/pdf/call.h"
#include "operations/pdf/file_output.h"

namespace sheafly::pdf {
namespace {

constexpr int OBJECTS_PER_STREAM = 100;
// Object streams are text; libdeflate's level 6 is fast and close to its best there.
constexpr int DEFLATE_LEVEL = 6;
constexpr int OFFSET_BYTES = 5;  // cross-reference offsets up to a terabyte

struct XrefEntry {
  int type = 0;  // 0 free, 1 at an offset, 2 inside an object stream
  std::uint64_t field2 = 0;
  int field3 = 0;
};

using Compressor = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>;

std::string deflated(libdeflate_compressor* compressor, const unsigned char* data, std::size_t size) {
  std::string out(libdeflate_zlib_compress_bound(compressor, size), '\0');
  const std::size_t written = libdeflate_zlib_compress(compressor, data, size, out.data(), out.size());
  if (written == 0) throw Error("cannot deflate an object stream");
  out.resize(written);
  return out;
}

class ObjectStreamWriter {
 public:
  ObjectStreamWriter(fz_context* c, pdf_document* doc, fz_output* out)
      : c_(c), doc_(doc), out_(out), compressor_(libdeflate_alloc_compressor(DEFLATE_LEVEL),
                                                libdeflate_free_compressor) {
    if (!compressor_) throw Error("cannot start libdeflate");
  }

  void write() {
    if (doc_->crypt) throw Error("object streams are written for unencrypted documents only");
    const int count = call(c_, pdf_xref_len, doc_);
    next_num_ = count;
    xref_.assign(count, XrefEntry{});
    xref_[0] = {0, 0, 65535};
    const int version = std::max(doc_->version, 15);
    text("%PDF-" + std::to_string(version / 10) + "." + std::to_string(version % 10) + "\n%\xE2\xE3\xCF\xD3\n");

    HeldBuffer body(c_, call(c_, fz_new_buffer, static_cast<size_t>(64 * 1024)));
    Held<fz_output, fz_drop_output> body_out(c_, call(c_, fz_new_output_with_buffer, body.get()));
    std::vector<std::pair<int, std::size_t>> members;  // object number, offset in the body
    for (int num = 1; num < count; ++num) {
      const pdf_xref_entry* entry = call(c_, pdf_get_xref_entry_no_null, doc_, num);
      if (!entry || entry->type == 0 || entry->type == 'f') continue;
      if (call(c_, pdf_obj_num_is_stream, doc_, num)) {
        write_stream(num);
        continue;
      }
      HeldObj obj(c_, call(c_, pdf_load_object, doc_, num));
      members.emplace_back(num, call(c_, fz_buffer_storage, body.get(), static_cast<unsigned char**>(nullptr)));
      call(c_, pdf_print_obj, body_out.get(), obj.get(), 1, 0);
      call(c_, fz_write_byte, body_out.get(), static_cast<unsigned char>('\n'));
      if (members.size() == OBJECTS_PER_STREAM) flush_object_stream(body.get(), members);
    }
    flush_object_stream(body.get(), members);
    call(c_, fz_close_output, body_out.get());
    write_xref_stream();
  }

 private:
  std::uint64_t offset() { return static_cast<std::uint64_t>(call(c_, fz_tell_output, out_)); }

  void text(const std::string& s) { call(c_, fz_write_data, out_, static_cast<const void*>(s.data()), s.size()); }

  void print(pdf_obj* obj) { call(c_, pdf_print_obj, out_, obj, 1, 0); }

  // The stream as stored, its dictionary's /Length set to the stored size.
  void write_stream(int num) {
    HeldObj ref(c_, call(c_, pdf_new_indirect, doc_, num, 0));
    HeldBuffer data(c_, call(c_, pdf_load_raw_stream_number, doc_, num));
    unsigned char* bytes = nullptr;
    const std::size_t size = fz_buffer_storage(c_, data.get(), &bytes);
    HeldObj dict(c_, call(c_, pdf_copy_dict, call(c_, pdf_resolve_indirect, ref.get())));
    call(c_, pdf_dict_put_int, dict.get(), PDF_NAME(Length), static_cast<int64_t>(size));
    xref_[num] = {1, offset(), 0};
    text(std::to_string(num) + " 0 obj\n");
    print(dict.get());
    text("\nstream\n");
    call(c_, fz_write_data, out_, static_cast<const void*>(bytes), size);
    text("\nendstream\nendobj\n");
  }

  void flush_object_stream(fz_buffer* body, std::vector<std::pair<int, std::size_t>>& members) {
    if (members.empty()) return;
    unsigned char* data = nullptr;
    const std::size_t size = fz_buffer_storage(c_, body, &data);
    const int num = new_object();
    std::string header;
    for (std::size_t i = 0; i < members.size(); ++i) {
      header += std::to_string(members[i].first) + ' ' + std::to_string(members[i].second) + ' ';
      xref_[members[i].first] = {2, static_cast<std::uint64_t>(num), static_cast<int>(i)};
    }
    std::string content = header;
    content.append(reinterpret_cast<const char*>(data), size);
    const std::string packed =
        deflated(compressor_.get(), reinterpret_cast<const unsigned char*>(content.data()), content.size());
    xref_[num] = {1, offset(), 0};
    text(std::to_string(num) + " 0 obj\n<</Type/ObjStm/N " + std::to_string(members.size()) + "/First " +
         std::to_string(header.size()) + "/Filter/FlateDecode/Length " + std::to_string(packed.size()) +
         ">>\nstream\n");
    text(packed);
    text("\nendstream\nendobj\n");
    members.clear();
    call(c_, fz_clear_buffer, body);
  }

  int new_object() {
    xref_.emplace_back();
    return next_num_++;
  }

  // The cross-reference stream, which also carries the trailer's /Root and /Info.
  void write_xref_stream() {
    const int num = new_object();
    const std::uint64_t start = offset();
    xref_[num] = {1, start, 0};
    std::string rows;
    rows.reserve(xref_.size() * (3 + OFFSET_BYTES));
    for (const XrefEntry& e : xref_) {
      rows += static_cast<char>(e.type);
      for (int b = OFFSET_BYTES - 1; b >= 0; --b) rows += static_cast<char>((e.field2 >> (8 * b)) & 0xFF);
      rows += static_cast<char>((e.field3 >> 8) & 0xFF);
      rows += static_cast<char>(e.field3 & 0xFF);
    }
    const std::string packed =
        deflated(compressor_.get(), reinterpret_cast<const unsigned char*>(rows.data()), rows.size());
    text(std::to_string(num) + " 0 obj\n<</Type/XRef/Size " + std::to_string(xref_.size()) + "/W[1 " +
         std::to_string(OFFSET_BYTES) + " 2]");
    pdf_obj* trailer = call(c_, pdf_trailer, doc_);
    for (pdf_obj* key : {PDF_NAME(Root), PDF_NAME(Info)}) {
      pdf_obj* value = call(c_, pdf_dict_get, trailer, key);
      if (!value) continue;
      text(std::string("/") + pdf_to_name(c_, key) + ' ');
      print(value);
    }
    text("/Filter/FlateDecode/Length " + std::to_string(packed.size()) + ">>\nstream\n");
    text(packed);
    text("\nendstream\nendobj\nstartxref\n" + std::to_string(start) + "\n%%EOF\n");
  }

  fz_context* c_;
  pdf_document* doc_;
  fz_output* out_;
  Compressor compressor_;
  std::vector<XrefEntry> xref_;
  int next_num_ = 0;
};

}  // namespace

void Document::save_with_object_streams(const std::string& path) {
  fz_context* c = ctx_->raw();
  HeldOutput out = output_to_file(c, path);
  ObjectStreamWriter(c, doc_, out.get()).write();
  call(c, fz_close_output, out.get());
}

}  // namespace sheafly::pdf
