#include "operations/pdf/object_stream_writer.h"

#include <algorithm>

#include "operations/pdf/file_output.h"
#include "operations/pdf/spilled_streams.h"

namespace sheafly::pdf {
namespace {

constexpr int OBJECTS_PER_STREAM = 100;
constexpr int OFFSET_BYTES = 5;  // cross-reference offsets up to a terabyte
// Merge's object streams: libdeflate's level 6 is fast and close to its best
// on their text.
constexpr int MERGE_DEFLATE_LEVEL = 6;

}  // namespace

ObjectStreamWriter::ObjectStreamWriter(fz_context* c, pdf_document* doc, fz_output* out, int deflate_level)
    : c_(c),
      doc_(doc),
      out_(out),
      compressor_(libdeflate_alloc_compressor(deflate_level), libdeflate_free_compressor),
      body_(c, call(c, fz_new_buffer, static_cast<size_t>(64 * 1024))),
      body_out_(c, call(c, fz_new_output_with_buffer, body_.get())) {
  if (!compressor_) throw Error("cannot start libdeflate");
  const int count = call(c_, pdf_xref_len, doc_);
  next_num_ = count;
  xref_.assign(count, XrefEntry{});
  xref_[0] = {0, 0, 65535};
  const int version = std::max(doc_->version, 15);
  text("%PDF-" + std::to_string(version / 10) + "." + std::to_string(version % 10) + "\n%\xE2\xE3\xCF\xD3\n");
}

std::uint64_t ObjectStreamWriter::offset() { return static_cast<std::uint64_t>(call(c_, fz_tell_output, out_)); }

void ObjectStreamWriter::text(const std::string& s) {
  call(c_, fz_write_data, out_, static_cast<const void*>(s.data()), s.size());
}

std::string ObjectStreamWriter::deflated(const unsigned char* data, std::size_t size) {
  std::string out(libdeflate_zlib_compress_bound(compressor_.get(), size), '\0');
  const std::size_t written = libdeflate_zlib_compress(compressor_.get(), data, size, out.data(), out.size());
  if (written == 0) throw Error("cannot deflate an object stream");
  out.resize(written);
  return out;
}

void ObjectStreamWriter::add_object(int num, pdf_obj* obj) {
  members_.emplace_back(num, call(c_, fz_buffer_storage, body_.get(), static_cast<unsigned char**>(nullptr)));
  call(c_, pdf_print_obj, body_out_.get(), obj, 1, 0);
  call(c_, fz_write_byte, body_out_.get(), static_cast<unsigned char>('\n'));
  if (members_.size() == OBJECTS_PER_STREAM) flush_object_stream();
}

void ObjectStreamWriter::add_stream(int num, pdf_obj* dict, const unsigned char* data, std::size_t size) {
  HeldObj copy(c_, call(c_, pdf_copy_dict, dict));
  call(c_, pdf_dict_put_int, copy.get(), PDF_NAME(Length), static_cast<int64_t>(size));
  xref_[num] = {1, offset(), 0};
  text(std::to_string(num) + " 0 obj\n");
  call(c_, pdf_print_obj, out_, copy.get(), 1, 0);
  text("\nstream\n");
  call(c_, fz_write_data, out_, static_cast<const void*>(data), size);
  text("\nendstream\nendobj\n");
}

void ObjectStreamWriter::flush_object_stream() {
  if (members_.empty()) return;
  unsigned char* data = nullptr;
  const std::size_t size = fz_buffer_storage(c_, body_.get(), &data);
  const int num = new_object();
  std::string header;
  for (std::size_t i = 0; i < members_.size(); ++i) {
    header += std::to_string(members_[i].first) + ' ' + std::to_string(members_[i].second) + ' ';
    xref_[members_[i].first] = {2, static_cast<std::uint64_t>(num), static_cast<int>(i)};
  }
  std::string content = header;
  content.append(reinterpret_cast<const char*>(data), size);
  const std::string packed = deflated(reinterpret_cast<const unsigned char*>(content.data()), content.size());
  xref_[num] = {1, offset(), 0};
  text(std::to_string(num) + " 0 obj\n<</Type/ObjStm/N " + std::to_string(members_.size()) + "/First " +
       std::to_string(header.size()) + "/Filter/FlateDecode/Length " + std::to_string(packed.size()) +
       ">>\nstream\n");
  text(packed);
  text("\nendstream\nendobj\n");
  members_.clear();
  call(c_, fz_clear_buffer, body_.get());
}

int ObjectStreamWriter::new_object() {
  xref_.emplace_back();
  return next_num_++;
}

void ObjectStreamWriter::finish() {
  flush_object_stream();
  call(c_, fz_close_output, body_out_.get());
  write_xref_stream();
}

// The cross-reference stream, which also carries the trailer's /Root and /Info.
void ObjectStreamWriter::write_xref_stream() {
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
  const std::string packed = deflated(reinterpret_cast<const unsigned char*>(rows.data()), rows.size());
  text(std::to_string(num) + " 0 obj\n<</Type/XRef/Size " + std::to_string(xref_.size()) + "/W[1 " +
       std::to_string(OFFSET_BYTES) + " 2]");
  pdf_obj* trailer = call(c_, pdf_trailer, doc_);
  for (pdf_obj* key : {PDF_NAME(Root), PDF_NAME(Info)}) {
    pdf_obj* value = call(c_, pdf_dict_get, trailer, key);
    if (!value) continue;
    text(std::string("/") + pdf_to_name(c_, key) + ' ');
    call(c_, pdf_print_obj, out_, value, 1, 0);
  }
  text("/Filter/FlateDecode/Length " + std::to_string(packed.size()) + ">>\nstream\n");
  text(packed);
  text("\nendstream\nendobj\nstartxref\n" + std::to_string(start) + "\n%%EOF\n");
}

// Every object as it is, the streams as they are stored.
void Document::save_with_object_streams(const std::string& path) {
  fz_context* c = ctx_->raw();
  if (doc_->crypt) throw Error("object streams are written for unencrypted documents only");
  HeldOutput out = output_to_file(c, path);
  ObjectStreamWriter writer(c, doc_, out.get(), MERGE_DEFLATE_LEVEL);
  const int count = call(c, pdf_xref_len, doc_);
  for (int num = 1; num < count; ++num) {
    const pdf_xref_entry* entry = call(c, pdf_get_xref_entry_no_null, doc_, num);
    if (!entry || entry->type == 0 || entry->type == 'f') continue;
    HeldObj obj(c, call(c, pdf_load_object, doc_, num));
    if (call(c, pdf_obj_num_is_stream, doc_, num)) {
      HeldBuffer data(c, spilled_ ? spilled_->load(c, doc_, num) : call(c, pdf_load_raw_stream_number, doc_, num));
      unsigned char* bytes = nullptr;
      const std::size_t size = fz_buffer_storage(c, data.get(), &bytes);
      writer.add_stream(num, obj.get(), bytes, size);
    } else {
      writer.add_object(num, obj.get());
    }
  }
  writer.finish();
  call(c, fz_close_output, out.get());
}

}  // namespace sheafly::pdf
