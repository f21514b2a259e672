#include "operations/pdf/write/object_stream_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <future>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "operations/codecs/ascii_filters.h"
#include "operations/codecs/thread_compressor.h"
#include "operations/pdf/access/file_output.h"
#include "operations/pdf/write/object_text.h"
#include "operations/pdf/write/reachable.h"
#include "operations/pdf/write/spilled_streams.h"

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
// Merge's object streams: libdeflate's level 6 is fast and close to its best
// on their text.
constexpr int MERGE_DEFLATE_LEVEL = 6;

std::string deflated(const std::string& data, int level) {
  libdeflate_compressor* c = thread_compressor(level);
  if (!c) throw Error("cannot start libdeflate");
  std::string out(libdeflate_zlib_compress_bound(c, data.size()), '\0');
  const std::size_t written = libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size());
  if (written == 0) throw Error("cannot deflate an object stream");
  out.resize(written);
  return out;
}

// What an object is, for grouping objects alike: links with links, font
// widths with font widths.
std::string kind_of(fz_context* c, pdf_document* doc, int num) {
  pdf_obj* obj = nullptr;
  try {
    obj = call(c, pdf_load_object, doc, num);
  } catch (const Error&) {
    return {};  // unreadable: left to the writer to skip
  }
  const HeldObj held(c, obj);
  if (pdf_is_array(c, obj)) return "[";
  if (!pdf_is_dict(c, obj)) return {};
  pdf_obj* type = pdf_dict_get(c, obj, PDF_NAME(Type));
  pdf_obj* subtype = pdf_dict_get(c, obj, PDF_NAME(Subtype));
  if (pdf_is_name(c, type) || pdf_is_name(c, subtype))
    return std::string("/") + pdf_to_name(c, type) + "/" + pdf_to_name(c, subtype);
  std::string keys = "<";
  for (int i = 0; i < std::min(2, pdf_dict_len(c, obj)); ++i)
    (keys += '/') += pdf_to_name(c, pdf_dict_get_key(c, obj, i));
  return keys;
}

int bytes_for(std::uint64_t value) {
  int bytes = 1;
  while (value >>= 8) ++bytes;
  return bytes;
}

}  // namespace

// An object stream on its way out: its members, its text and, once a worker
// is done with it, the deflated text.
struct ObjectStreamWriter::ObjectStream {
  std::vector<std::pair<int, std::size_t>> members;  // object number, offset in the text
  std::string text;
  std::string packed;
  std::future<void> deflating;
};

ObjectStreamWriter::ObjectStreamWriter(fz_context* c, pdf_document* doc, fz_output* out, int deflate_level,
                                       unsigned threads)
    : c_(c), doc_(doc), out_(out), level_(deflate_level), filling_(std::make_unique<ObjectStream>()), pool_(threads) {
  xref_.assign(std::max(call(c_, pdf_xref_len, doc_), 1), XrefEntry{});
  xref_[0].field3 = 65535;  // object 0 heads the free list with the highest generation
  const int version = std::max(doc_->version, 15);
  text("%PDF-" + std::to_string(version / 10) + "." + std::to_string(version % 10) + "\n%\xE2\xE3\xCF\xD3\n");
}

ObjectStreamWriter::~ObjectStreamWriter() = default;

std::uint64_t ObjectStreamWriter::offset() { return static_cast<std::uint64_t>(call(c_, fz_tell_output, out_)); }

void ObjectStreamWriter::text(const std::string& s) {
  call(c_, fz_write_data, out_, static_cast<const void*>(s.data()), s.size());
}

void ObjectStreamWriter::add_object(int num, pdf_obj* obj) {
  filling_->members.emplace_back(num, filling_->text.size());
  append_object_text(c_, obj, filling_->text);
  filling_->text += '\n';  // parts a number at the end from the next object
  if (filling_->text.size() >= OBJECT_STREAM_BYTES) queue_object_stream();
}

void ObjectStreamWriter::add_stream(int num, pdf_obj* dict, const unsigned char* data, std::size_t size) {
  HeldObj copy(c_, call(c_, pdf_copy_dict, dict));
  call(c_, pdf_dict_put_int, copy.get(), PDF_NAME(Length), static_cast<int64_t>(size));
  xref_[num] = {1, offset(), 0};
  std::string head = std::to_string(num) + " 0 obj";  // the dictionary's brackets part the tokens
  append_object_text(c_, copy.get(), head);
  text(head + "stream\n");
  call(c_, fz_write_data, out_, static_cast<const void*>(data), size);
  text("\nendstream\nendobj\n");
}

// Hands the objects printed so far to a worker to deflate.
void ObjectStreamWriter::queue_object_stream() {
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

void ObjectStreamWriter::write_next_object_stream() {
  std::unique_ptr<ObjectStream> s = std::move(deflating_.front());
  deflating_.pop_front();
  s->deflating.get();
  const int num = new_object();
  for (std::size_t i = 0; i < s->members.size(); ++i)
    xref_[s->members[i].first] = {2, static_cast<std::uint64_t>(num), i};
  xref_[num] = {1, offset(), 0};
  text(std::to_string(num) + " 0 obj<</Type/ObjStm/N " + std::to_string(s->members.size()) + "/First " +
       std::to_string(s->text.size()) + "/Filter/FlateDecode/Length " + std::to_string(s->packed.size()) +
       ">>stream\n");
  text(s->packed);
  text("\nendstream\nendobj\n");
}

int ObjectStreamWriter::new_object() {
  xref_.emplace_back();
  return static_cast<int>(xref_.size()) - 1;
}

void ObjectStreamWriter::finish() {
  queue_object_stream();
  while (!deflating_.empty()) write_next_object_stream();
  write_xref_stream();
}

// The cross-reference stream, which also carries the trailer's /Root, /Info
// and /ID. Its rows are as narrow as the largest value needs, and each row is
// stored as its difference from the row above (PNG's Up predictor): offsets
// that grow slowly then deflate to little.
void ObjectStreamWriter::write_xref_stream() {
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
  // On a worker, whose compressors are already made.
  std::string packed;
  pool_.submit([&] { packed = deflated(rows, level_); }).get();
  std::string dict = std::to_string(num) + " 0 obj<</Type/XRef/Size " + std::to_string(xref_.size()) + "/W[1 " +
                     std::to_string(w2) + " " + std::to_string(w3) + "]";
  pdf_obj* trailer = call(c_, pdf_trailer, doc_);
  for (pdf_obj* key : {PDF_NAME(Root), PDF_NAME(Info), PDF_NAME(ID)}) {
    pdf_obj* value = call(c_, pdf_dict_get, trailer, key);
    if (!value) continue;
    dict += std::string("/") + pdf_to_name(c_, key);
    append_object_text(c_, value, dict);
  }
  text(dict + "/Filter/FlateDecode/DecodeParms<</Predictor 12/Columns " + std::to_string(row) + ">>/Length " +
       std::to_string(packed.size()) + ">>stream\n");
  text(packed);
  text("\nendstream\nendobj\nstartxref\n" + std::to_string(start) + "\n%%EOF\n");
}

std::vector<int> write_order(fz_context* c, pdf_document* doc) {
  const int count = call(c, pdf_xref_len, doc);
  std::vector<int> order;
  std::vector<char> placed(count, 0);
  auto place = [&](pdf_obj* ref) {
    if (!pdf_is_indirect(c, ref)) return false;
    const int num = pdf_to_num(c, ref);
    if (num <= 0 || num >= count || placed[num]) return false;
    placed[num] = 1;
    order.push_back(num);
    return true;
  };
  pdf_obj* root = call(c, pdf_dict_get, call(c, pdf_trailer, doc), PDF_NAME(Root));
  if (place(root)) {
    std::vector<std::pair<pdf_obj*, int>> nodes{{call(c, pdf_dict_get, root, PDF_NAME(Pages)), 0}};
    while (!nodes.empty()) {
      auto [node, depth] = nodes.back();
      nodes.pop_back();
      if (!place(node) || depth >= PAGE_TREE_DEPTH) continue;
      pdf_obj* kids = call(c, pdf_dict_get, node, PDF_NAME(Kids));
      for (int k = call(c, pdf_array_len, kids) - 1; k >= 0; --k)
        nodes.emplace_back(call(c, pdf_array_get, kids, k), depth + 1);
    }
  }
  // The rest by kind, each kind in number order. One name per kind, not per
  // object: a large document has hundreds of thousands of objects.
  std::map<std::string, std::vector<int>> by_kind;
  for (int num = 1; num < count; ++num) {
    if (placed[num]) continue;
    const pdf_xref_entry* entry = call(c, pdf_get_xref_entry_no_null, doc, num);
    const bool in_use = entry && entry->type != 0 && entry->type != 'f';
    by_kind[in_use ? kind_of(c, doc, num) : std::string()].push_back(num);
  }
  for (const auto& [kind, nums] : by_kind) order.insert(order.end(), nums.begin(), nums.end());
  return order;
}

namespace {

// The stream's filters in order, with each one's parameters (null for none).
struct FilterChain {
  std::vector<pdf_obj*> names;
  std::vector<pdf_obj*> parms;
};

FilterChain filter_chain(fz_context* c, pdf_obj* dict) {
  FilterChain chain;
  pdf_obj* filter = call(c, pdf_dict_get, dict, PDF_NAME(Filter));
  pdf_obj* parms = call(c, pdf_dict_get, dict, PDF_NAME(DecodeParms));
  if (call(c, pdf_is_array, filter)) {
    for (int k = 0, n = call(c, pdf_array_len, filter); k < n; ++k) {
      chain.names.push_back(call(c, pdf_array_get, filter, k));
      chain.parms.push_back(call(c, pdf_is_array, parms) ? call(c, pdf_array_get, parms, k) : nullptr);
    }
  } else if (filter) {
    chain.names.push_back(filter);
    chain.parms.push_back(call(c, pdf_is_array, parms) ? nullptr : parms);
  }
  return chain;
}

// `data` with the ASCII filters at the front of `chain` undone and taken off
// it; nothing when there are none, or their data is not strictly well formed.
std::optional<std::string> without_ascii_filters(fz_context* c, FilterChain& chain, const unsigned char* data,
                                                 std::size_t size) {
  std::optional<std::string> bytes;
  std::size_t undone = 0;
  for (; undone < chain.names.size(); ++undone) {
    const std::string_view name = call(c, pdf_to_name, chain.names[undone]);
    const std::string_view text = bytes ? std::string_view(*bytes) : std::string_view(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> decoded;
    if (name == "ASCII85Decode" || name == "A85")
      decoded = ascii85_decoded(text);
    else if (name == "ASCIIHexDecode" || name == "AHx")
      decoded = ascii_hex_decoded(text);
    else
      break;
    if (!decoded) return std::nullopt;
    bytes = std::move(decoded);
  }
  chain.names.erase(chain.names.begin(), chain.names.begin() + static_cast<std::ptrdiff_t>(undone));
  chain.parms.erase(chain.parms.begin(), chain.parms.begin() + static_cast<std::ptrdiff_t>(undone));
  return bytes;
}

// `chain` as the /Filter and /DecodeParms of `dict`: a name and a dictionary
// for one filter, arrays for more, neither key for none (nor /DecodeParms
// when no filter has parameters).
void put_filter_chain(fz_context* c, pdf_obj* dict, const FilterChain& chain) {
  const std::size_t n = chain.names.size();
  bool any_parms = false;
  for (pdf_obj* parms : chain.parms) any_parms = any_parms || (parms && !call(c, pdf_is_null, parms));
  if (n == 0) {
    call(c, pdf_dict_del, dict, PDF_NAME(Filter));
  } else if (n == 1) {
    call(c, pdf_dict_put, dict, PDF_NAME(Filter), chain.names[0]);
    if (any_parms) call(c, pdf_dict_put, dict, PDF_NAME(DecodeParms), chain.parms[0]);
  } else {
    pdf_document* doc = pdf_get_bound_document(c, dict);
    HeldObj names(c, call(c, pdf_new_array, doc, static_cast<int>(n)));
    HeldObj parms(c, call(c, pdf_new_array, doc, static_cast<int>(n)));
    for (std::size_t k = 0; k < n; ++k) {
      call(c, pdf_array_push, names.get(), chain.names[k]);
      call(c, pdf_array_push, parms.get(), chain.parms[k] ? chain.parms[k] : PDF_NULL);
    }
    call(c, pdf_dict_put, dict, PDF_NAME(Filter), names.get());
    if (any_parms) call(c, pdf_dict_put, dict, PDF_NAME(DecodeParms), parms.get());
  }
  if (!any_parms) call(c, pdf_dict_del, dict, PDF_NAME(DecodeParms));
}

// A stream written smaller without loss, as `packed` under `packed_dict`:
// ASCII filters in front taken off (their text is a quarter to twice as
// large as the bytes it carries), and a stream left with no filter deflated
// where that makes it smaller. False when it stays as it is.
bool repack_stream(fz_context* c, pdf_obj* dict, const unsigned char* data, std::size_t size, std::string& packed,
                   HeldObj& packed_dict) {
  if (size < 64) return false;
  FilterChain chain = filter_chain(c, dict);
  std::optional<std::string> plain;
  if (!chain.names.empty()) {
    plain = without_ascii_filters(c, chain, data, size);
    if (!plain) return false;
  }
  packed_dict = HeldObj(c, call(c, pdf_copy_dict, dict));
  pdf_obj* d = packed_dict.get();
  put_filter_chain(c, d, chain);
  if (!chain.names.empty()) {  // other filters stay: their data as it is
    packed = std::move(*plain);
    return true;
  }
  const std::string_view bytes = plain ? std::string_view(*plain)
                                       : std::string_view(reinterpret_cast<const char*>(data), size);
  std::string deflated_bytes = deflated(std::string(bytes), MERGE_DEFLATE_LEVEL);
  if (deflated_bytes.size() + 20 < bytes.size()) {  // "/Filter/FlateDecode" costs bytes too
    call(c, pdf_dict_put, d, PDF_NAME(Filter), PDF_NAME(FlateDecode));
    packed = std::move(deflated_bytes);
    return true;
  }
  if (!plain) return false;
  packed = std::move(*plain);
  return true;
}

// Every object that `wanted` marks (all when it is empty), the streams as they
// are stored, or when `repack` as repack_stream writes them.
// `between` runs before each object (see save_with_object_streams).
void write_objects(fz_context* c, pdf_document* doc, SpilledStreams* spilled, ObjectStreamWriter& writer,
                   const std::vector<bool>& wanted, bool repack, const std::function<void()>& between = {}) {
  // The catalog and the page tree, which come first, get an object stream
  // of their own: finding the pages then parses no fonts or link arrays.
  bool page_tree = true;
  for (int num : write_order(c, doc)) {
    if (between) between();
    if (!wanted.empty() && (static_cast<std::size_t>(num) >= wanted.size() || !wanted[num])) continue;
    const pdf_xref_entry* entry = call(c, pdf_get_xref_entry_no_null, doc, num);
    if (!entry || entry->type == 0 || entry->type == 'f') continue;
    HeldObj obj(c, call(c, pdf_load_object, doc, num));
    if (call(c, pdf_obj_num_is_stream, doc, num)) {
      HeldBuffer data(c, spilled ? spilled->load(c, doc, num) : call(c, pdf_load_raw_stream_number, doc, num));
      unsigned char* bytes = nullptr;
      const std::size_t size = fz_buffer_storage(c, data.get(), &bytes);
      std::string packed;
      HeldObj packed_dict(c);
      if (repack && repack_stream(c, obj.get(), bytes, size, packed, packed_dict))
        writer.add_stream(num, packed_dict.get(), reinterpret_cast<const unsigned char*>(packed.data()), packed.size());
      else
        writer.add_stream(num, obj.get(), bytes, size);
    } else {
      if (page_tree) {
        pdf_obj* type = call(c, pdf_dict_get, obj.get(), PDF_NAME(Type));
        page_tree = call(c, pdf_name_eq, type, PDF_NAME(Catalog)) || call(c, pdf_name_eq, type, PDF_NAME(Pages)) ||
                    call(c, pdf_name_eq, type, PDF_NAME(Page));
        if (!page_tree) writer.end_object_stream();
      }
      writer.add_object(num, obj.get());
    }
  }
  writer.finish();
}

}  // namespace

// Every object as it is, the streams as they are stored.
void Document::save_with_object_streams(const std::string& path, const std::function<void()>& between) {
  fz_context* c = ctx_->raw();
  if (doc_->crypt) throw Error("object streams are written for unencrypted documents only");
  HeldOutput out = output_to_file(c, path);
  ObjectStreamWriter writer(c, doc_, out.get(), MERGE_DEFLATE_LEVEL);
  write_objects(c, doc_, spilled_.get(), writer, {}, false, between);
  call(c, fz_close_output, out.get());
}

// A small document (a page of a split): written on this thread, with what
// nothing refers to left out and streams repacked.
std::vector<unsigned char> Document::save_to_memory() {
  fz_context* c = ctx_->raw();
  if (doc_->crypt) throw Error("object streams are written for unencrypted documents only");
  HeldBuffer bytes(c, call(c, fz_new_buffer, static_cast<size_t>(64 * 1024)));
  Held<fz_output, fz_drop_output> out(c, call(c, fz_new_output_with_buffer, bytes.get()));
  {
    ObjectStreamWriter writer(c, doc_, out.get(), MERGE_DEFLATE_LEVEL, 0);
    write_objects(c, doc_, spilled_.get(), writer, reachable(c, doc_), true);
  }
  call(c, fz_close_output, out.get());
  unsigned char* data = nullptr;
  const std::size_t size = fz_buffer_storage(c, bytes.get(), &data);
  return std::vector<unsigned char>(data, data + size);
}

}  // namespace sheafly::pdf
