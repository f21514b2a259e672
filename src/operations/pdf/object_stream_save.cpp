// Saving with object streams, which MuPDF 1.21's writer cannot do: every
// object that is not a stream goes into a deflated object stream, and a
// cross-reference stream replaces the xref table. On documents of many small
// objects (fonts, links, annotations, page dictionaries) this takes a fifth
// or more off the file. Streams are written as they are stored.
//
// The catalog and the page tree come first, so that opening the file and
// finding its pages parses only the first object streams. Object
// streams are deflated by a pool of workers while the next ones are printed.
#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "operations/pdf/call.h"
#include "operations/pdf/file_output.h"
#include "operations/pdf/object_text.h"
#include "operations/work_pool.h"

namespace sheafly::pdf {
namespace {

// Object text per object stream. Past a few times deflate's 32 KB window a
// larger stream gains little; a reader parses a whole stream to get at any
// of its objects.
constexpr std::size_t OBJECT_STREAM_BYTES = 128 * 1024;
// Past this much object text a document is large: levels above 9 would then
// cost more time than their last percent is worth.
constexpr std::size_t HIGHEST_LEVEL_TEXT = std::size_t{4} << 20;
constexpr int LARGE_DOCUMENT_LEVEL = 9;
// Object streams being deflated while the writer goes on.
constexpr std::size_t DEFLATING_AHEAD = 16;
constexpr int PAGE_TREE_DEPTH = 64;  // deeper trees are broken; their nodes go with the rest

struct XrefEntry {
  int type = 0;  // 0 free, 1 at an offset, 2 inside an object stream
  std::uint64_t field2 = 0;
  std::uint64_t field3 = 0;
};

// One libdeflate compressor per thread and level, kept while the thread lives.
libdeflate_compressor* compressor(int level) {
  thread_local std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> kept(
      nullptr, libdeflate_free_compressor);
  thread_local int kept_level = -1;
  if (kept_level != level) {
    kept.reset(libdeflate_alloc_compressor(level));
    kept_level = level;
  }
  if (!kept) throw Error("cannot start libdeflate");
  return kept.get();
}

std::string deflated(const std::string& data, int level) {
  libdeflate_compressor* c = compressor(level);
  std::string out(libdeflate_zlib_compress_bound(c, data.size()), '\0');
  const std::size_t written = libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size());
  if (written == 0) throw Error("cannot deflate an object stream");
  out.resize(written);
  return out;
}

int bytes_for(std::uint64_t value) {
  int bytes = 1;
  while (value >>= 8) ++bytes;
  return bytes;
}

// An object stream on its way out: its members, its text and, once a worker
// is done with it, the deflated text.
struct ObjectStream {
  std::vector<std::pair<int, std::size_t>> members;  // object number, offset in the text
  std::string text;
  std::string packed;
  std::future<void> deflating;
};

class ObjectStreamWriter {
 public:
  ObjectStreamWriter(fz_context* c, pdf_document* doc, fz_output* out, int level,
                     std::function<void(double)> progress)
      : c_(c), doc_(doc), out_(out), level_(level), progress_(std::move(progress)) {}

  void write() {
    if (doc_->crypt) throw Error("object streams are written for unencrypted documents only");
    const int count = call(c_, pdf_xref_len, doc_);
    xref_.assign(count, XrefEntry{});
    xref_[0] = {0, 0, 0};
    const int version = std::max(doc_->version, 15);
    text("%PDF-" + std::to_string(version / 10) + "." + std::to_string(version % 10) + "\n%\xE2\xE3\xCF\xD3\n");

    const std::vector<int> order = write_order(count);
    for (std::size_t i = 0; i < order.size(); ++i) {
      const int num = order[i];
      if (progress_ && i % 1024 == 0) progress_(static_cast<double>(i) / order.size());
      const pdf_xref_entry* entry = call(c_, pdf_get_xref_entry_no_null, doc_, num);
      if (!entry || entry->type == 0 || entry->type == 'f') continue;
      if (call(c_, pdf_obj_num_is_stream, doc_, num)) {
        write_stream(num);
        continue;
      }
      HeldObj obj(c_, call(c_, pdf_load_object, doc_, num));
      filling_->members.emplace_back(num, filling_->text.size());
      append_object_text(c_, obj.get(), filling_->text);
      filling_->text += '\n';  // parts a number at the end from the next object
      if (filling_->text.size() >= OBJECT_STREAM_BYTES) queue_object_stream();
    }
    queue_object_stream();
    while (!deflating_.empty()) write_next_object_stream();
    write_xref_stream();
  }

 private:
  // The catalog, then the page tree (each node before its kids, in page
  // order), then everything else by number.
  std::vector<int> write_order(int count) {
    std::vector<int> order;
    std::vector<char> placed(count, 0);
    auto place = [&](pdf_obj* ref) {
      if (!pdf_is_indirect(c_, ref)) return false;
      const int num = pdf_to_num(c_, ref);
      if (num <= 0 || num >= count || placed[num]) return false;
      placed[num] = 1;
      order.push_back(num);
      return true;
    };
    pdf_obj* root = call(c_, pdf_dict_get, call(c_, pdf_trailer, doc_), PDF_NAME(Root));
    if (place(root)) {
      std::vector<std::pair<pdf_obj*, int>> nodes{{call(c_, pdf_dict_get, root, PDF_NAME(Pages)), 0}};
      while (!nodes.empty()) {
        auto [node, depth] = nodes.back();
        nodes.pop_back();
        if (!place(node) || depth >= PAGE_TREE_DEPTH) continue;
        pdf_obj* kids = call(c_, pdf_dict_get, node, PDF_NAME(Kids));
        for (int k = call(c_, pdf_array_len, kids) - 1; k >= 0; --k)
          nodes.emplace_back(call(c_, pdf_array_get, kids, k), depth + 1);
      }
    }
    for (int num = 1; num < count; ++num)
      if (!placed[num]) order.push_back(num);
    return order;
  }

  std::uint64_t offset() { return static_cast<std::uint64_t>(call(c_, fz_tell_output, out_)); }

  void text(const std::string& s) { call(c_, fz_write_data, out_, static_cast<const void*>(s.data()), s.size()); }

  void print(pdf_obj* obj) {
    std::string t;
    append_object_text(c_, obj, t);
    text(t);
  }

  // The stream as stored, its dictionary's /Length set to the stored size.
  // Object streams and cross-reference streams of the file it was read from
  // are left out: their objects are written anew.
  void write_stream(int num) {
    HeldObj ref(c_, call(c_, pdf_new_indirect, doc_, num, 0));
    pdf_obj* stored_dict = call(c_, pdf_resolve_indirect, ref.get());
    pdf_obj* type = call(c_, pdf_dict_get, stored_dict, PDF_NAME(Type));
    if (pdf_name_eq(c_, type, PDF_NAME(ObjStm)) || pdf_name_eq(c_, type, PDF_NAME(XRef))) return;
    HeldBuffer data(c_, call(c_, pdf_load_raw_stream_number, doc_, num));
    unsigned char* bytes = nullptr;
    const std::size_t size = fz_buffer_storage(c_, data.get(), &bytes);
    HeldObj dict(c_, call(c_, pdf_copy_dict, stored_dict));
    call(c_, pdf_dict_put_int, dict.get(), PDF_NAME(Length), static_cast<int64_t>(size));
    xref_[num] = {1, offset(), 0};
    text(std::to_string(num) + " 0 obj\n");
    print(dict.get());
    text("\nstream\n");
    call(c_, fz_write_data, out_, static_cast<const void*>(bytes), size);
    text("\nendstream\nendobj\n");
  }

  // Hands the objects printed so far to a worker to deflate.
  void queue_object_stream() {
    if (filling_->members.empty()) return;
    ObjectStream* s = filling_.get();
    const int level = text_queued_ < HIGHEST_LEVEL_TEXT ? level_ : std::min(level_, LARGE_DOCUMENT_LEVEL);
    text_queued_ += s->text.size();
    s->deflating = pool_.submit([s, level] {
      std::string header;
      for (const auto& [num, at] : s->members) header += std::to_string(num) + ' ' + std::to_string(at) + ' ';
      s->packed = deflated(header + s->text, level);
      s->text = std::move(header);  // what /First needs to know
    });
    deflating_.push_back(std::move(filling_));
    filling_ = std::make_unique<ObjectStream>();
    if (deflating_.size() > DEFLATING_AHEAD) write_next_object_stream();
  }

  void write_next_object_stream() {
    std::unique_ptr<ObjectStream> s = std::move(deflating_.front());
    deflating_.pop_front();
    s->deflating.get();
    const int num = new_object();
    for (std::size_t i = 0; i < s->members.size(); ++i) xref_[s->members[i].first] = {2, static_cast<std::uint64_t>(num), i};
    xref_[num] = {1, offset(), 0};
    text(std::to_string(num) + " 0 obj\n<</Type/ObjStm/N " + std::to_string(s->members.size()) + "/First " +
         std::to_string(s->text.size()) + "/Filter/FlateDecode/Length " + std::to_string(s->packed.size()) +
         ">>\nstream\n");
    text(s->packed);
    text("\nendstream\nendobj\n");
  }

  int new_object() {
    xref_.emplace_back();
    return static_cast<int>(xref_.size()) - 1;
  }

  // The cross-reference stream, which also carries the trailer's /Root, /Info
  // and /ID. Its rows are as narrow as the largest value needs, and each row
  // is stored as its difference from the row above (PNG's Up predictor):
  // offsets that grow slowly then deflate to little.
  void write_xref_stream() {
    const int num = new_object();
    const std::uint64_t start = offset();
    xref_[num] = {1, start, 0};
    std::uint64_t max2 = 0, max3 = 0;
    for (const XrefEntry& e : xref_) max2 = std::max(max2, e.field2), max3 = std::max(max3, e.field3);
    const int w2 = bytes_for(max2), w3 = bytes_for(max3), row = 1 + w2 + w3;
    std::string rows(xref_.size() * (row + 1), '\0');
    std::string previous(row, '\0'), current(row, '\0');
    for (std::size_t i = 0; i < xref_.size(); ++i) {
      const XrefEntry& e = xref_[i];
      current[0] = static_cast<char>(e.type);
      for (int b = 0; b < w2; ++b) current[1 + b] = static_cast<char>(e.field2 >> (8 * (w2 - 1 - b)));
      for (int b = 0; b < w3; ++b) current[1 + w2 + b] = static_cast<char>(e.field3 >> (8 * (w3 - 1 - b)));
      char* out = &rows[i * (row + 1)];
      out[0] = 2;  // Up
      for (int b = 0; b < row; ++b) out[1 + b] = static_cast<char>(current[b] - previous[b]);
      std::swap(previous, current);
    }
    const std::string packed = deflated(rows, level_);
    text(std::to_string(num) + " 0 obj\n<</Type/XRef/Size " + std::to_string(xref_.size()) + "/W[1 " +
         std::to_string(w2) + " " + std::to_string(w3) + "]");
    pdf_obj* trailer = call(c_, pdf_trailer, doc_);
    for (pdf_obj* key : {PDF_NAME(Root), PDF_NAME(Info), PDF_NAME(ID)}) {
      pdf_obj* value = call(c_, pdf_dict_get, trailer, key);
      if (!value) continue;
      text(std::string("/") + pdf_to_name(c_, key) + ' ');
      print(value);
    }
    text("/Filter/FlateDecode/DecodeParms<</Predictor 12/Columns " + std::to_string(row) + ">>/Length " +
         std::to_string(packed.size()) + ">>\nstream\n");
    text(packed);
    text("\nendstream\nendobj\nstartxref\n" + std::to_string(start) + "\n%%EOF\n");
  }

  fz_context* c_;
  pdf_document* doc_;
  fz_output* out_;
  const int level_;
  const std::function<void(double)> progress_;
  std::vector<XrefEntry> xref_;
  std::size_t text_queued_ = 0;  // object text handed to the workers so far
  std::unique_ptr<ObjectStream> filling_ = std::make_unique<ObjectStream>();
  // Declared before the pool: its threads are joined before what they use goes.
  std::deque<std::unique_ptr<ObjectStream>> deflating_;
  WorkPool pool_;
};

}  // namespace

void Document::save_with_object_streams(const std::string& path, int level,
                                        const std::function<void(double)>& progress) {
  fz_context* c = ctx_->raw();
  HeldOutput out = output_to_file(c, path);
  ObjectStreamWriter(c, doc_, out.get(), level, progress).write();
  call(c, fz_close_output, out.get());
}

}  // namespace sheafly::pdf
