// Equal objects and equal streams merged, the references to the merged ones
// pointed at the one that stays.
//
// MuPDF's own de-duplication (garbage level 3 and 4) compares every object
// with every earlier one, which takes minutes on a document with a few
// thousand pages. Here equal objects are found through a hash table of their
// serialised form instead, repeated until nothing more merges (a merge can make
// the objects that point at the merged ones equal too).
#include "operations/pdf/write/deduplicate.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace sheafly::pdf {
namespace {

constexpr int MAX_DEPTH = 64;  // deeper nesting is serialised as unique

class Deduplicator {
 public:
  Deduplicator(fz_context* ctx, pdf_document* doc, const StreamLoader& load_stream)
      : c_(ctx), doc_(doc), load_stream_(load_stream) {}

  void run() {
    const int count = call(c_, pdf_xref_len, doc_);
    remap_.assign(count, 0);
    for (int pass = 0; pass < 8; ++pass)
      if (!merge_pass(count)) break;
    rewrite_references(count);
  }

 private:
  // Follows merges made in earlier passes to the object that stays.
  int target(int num) const {
    while (num > 0 && num < static_cast<int>(remap_.size()) && remap_[num]) num = remap_[num];
    return num;
  }

  // One sweep over all objects; true when anything new was merged.
  bool merge_pass(int count) {
    std::unordered_map<std::string, std::vector<int>> with_key;
    bool merged = false;
    for (int num = 1; num < count; ++num) {
      if (remap_[num]) continue;
      std::string key;
      if (!object_key(num, key)) continue;
      std::vector<int>& alike = with_key[std::move(key)];
      for (int earlier : alike) {
        if (same_stream_bytes(earlier, num)) {
          remap_[num] = earlier;
          merged = true;
          break;
        }
      }
      if (!remap_[num]) alike.push_back(num);
    }
    return merged;
  }

  // A text equal for equal objects, references already mapped to their
  // merged targets; false for objects that must stay on their own.
  bool object_key(int num, std::string& key) {
    try {
      HeldObj obj(c_, call(c_, pdf_load_object, doc_, num));
      if (!obj.get() || pdf_is_null(c_, obj.get())) return false;
      pdf_obj* type = pdf_dict_get(c_, obj.get(), PDF_NAME(Type));
      // Pages and the page tree stay distinct even when alike.
      if (pdf_name_eq(c_, type, PDF_NAME(Page)) || pdf_name_eq(c_, type, PDF_NAME(Pages)) ||
          pdf_name_eq(c_, type, PDF_NAME(Catalog)))
        return false;
      // A stream's /Length goes in as the number it resolves to, so that a
      // length stored as its own object does not keep equal streams apart.
      // The bytes themselves are compared only when everything else is equal.
      const bool stream = call(c_, pdf_obj_num_is_stream, doc_, num);
      if (!serialise(obj.get(), key, 0, stream ? PDF_NAME(Length) : nullptr)) return false;
      if (stream)
        key += "stream:" + std::to_string(call(c_, pdf_to_int64,
                                                call(c_, pdf_dict_get, obj.get(), PDF_NAME(Length))));
      return true;
    } catch (const Error&) {
      return false;  // unreadable objects are left as they are
    }
  }

  // Streams with equal keys are compared byte for byte before they merge.
  bool same_stream_bytes(int a, int b) {
    try {
      if (!call(c_, pdf_obj_num_is_stream, doc_, a)) return true;
      HeldBuffer first = load_stream_(a);
      HeldBuffer second = load_stream_(b);
      unsigned char *x = nullptr, *y = nullptr;
      const std::size_t lx = fz_buffer_storage(c_, first.get(), &x);
      const std::size_t ly = fz_buffer_storage(c_, second.get(), &y);
      return lx == ly && (lx == 0 || std::memcmp(x, y, lx) == 0);
    } catch (const Error&) {
      return false;
    }
  }

  // Only direct objects are walked; accessors on them never load anything.
  bool serialise(pdf_obj* obj, std::string& out, int depth, pdf_obj* skip_key = nullptr) {
    if (depth > MAX_DEPTH) return false;
    if (pdf_is_indirect(c_, obj)) {
      out += 'R' + std::to_string(target(pdf_to_num(c_, obj))) + ';';
    } else if (pdf_is_null(c_, obj)) {
      out += 'n';
    } else if (pdf_is_bool(c_, obj)) {
      out += pdf_to_bool(c_, obj) ? 't' : 'f';
    } else if (pdf_is_int(c_, obj)) {
      out += 'i' + std::to_string(pdf_to_int64(c_, obj)) + ';';
    } else if (pdf_is_real(c_, obj)) {
      float value = pdf_to_real(c_, obj);
      out += 'r';
      out.append(reinterpret_cast<const char*>(&value), sizeof value);
    } else if (pdf_is_name(c_, obj)) {
      out += '/';
      out += pdf_to_name(c_, obj);
      out += '\0';
    } else if (pdf_is_string(c_, obj)) {
      const std::size_t len = pdf_to_str_len(c_, obj);
      out += '(' + std::to_string(len) + ':';
      out.append(pdf_to_str_buf(c_, obj), len);
    } else if (pdf_is_array(c_, obj)) {
      out += '[';
      const int len = pdf_array_len(c_, obj);
      for (int i = 0; i < len; ++i)
        if (!serialise(pdf_array_get(c_, obj, i), out, depth + 1)) return false;
      out += ']';
    } else if (pdf_is_dict(c_, obj)) {
      // Key order carries no meaning in a dictionary.
      const int len = pdf_dict_len(c_, obj);
      std::vector<std::pair<std::string_view, int>> keys;
      keys.reserve(len);
      for (int i = 0; i < len; ++i) {
        pdf_obj* key = pdf_dict_get_key(c_, obj, i);
        if (key != skip_key) keys.emplace_back(pdf_to_name(c_, key), i);
      }
      std::sort(keys.begin(), keys.end());
      out += '<';
      for (const auto& [name, i] : keys) {
        out += name;
        out += '\0';
        if (!serialise(pdf_dict_get_val(c_, obj, i), out, depth + 1)) return false;
      }
      out += '>';
    } else {
      return false;
    }
    return true;
  }

  void rewrite_references(int count) {
    bool any = false;
    for (int num = 1; num < count && !any; ++num) any = remap_[num] != 0;
    if (!any) return;
    rewrite_in(call(c_, pdf_trailer, doc_), 0);
    for (int num = 1; num < count; ++num) {
      if (remap_[num]) continue;
      try {
        HeldObj obj(c_, call(c_, pdf_load_object, doc_, num));
        rewrite_in(obj.get(), 0);
      } catch (const Error&) {
      }
    }
  }

  void rewrite_in(pdf_obj* obj, int depth) {
    if (depth > MAX_DEPTH || !obj || pdf_is_indirect(c_, obj)) return;
    if (pdf_is_array(c_, obj)) {
      const int len = pdf_array_len(c_, obj);
      for (int i = 0; i < len; ++i) {
        pdf_obj* item = pdf_array_get(c_, obj, i);
        if (int to = mapped(item))
          call(c_, pdf_array_put_drop, obj, i, call(c_, pdf_new_indirect, doc_, to, 0));
        else
          rewrite_in(item, depth + 1);
      }
    } else if (pdf_is_dict(c_, obj)) {
      const int len = pdf_dict_len(c_, obj);
      for (int i = 0; i < len; ++i) {
        pdf_obj* value = pdf_dict_get_val(c_, obj, i);
        if (int to = mapped(value))
          call(c_, pdf_dict_put_drop, obj, pdf_dict_get_key(c_, obj, i),
               call(c_, pdf_new_indirect, doc_, to, 0));
        else
          rewrite_in(value, depth + 1);
      }
    }
  }

  // The merged target of a reference, or 0 when it stays as it is.
  int mapped(pdf_obj* obj) const {
    if (!pdf_is_indirect(c_, obj)) return 0;
    const int num = pdf_to_num(c_, obj);
    const int to = target(num);
    return to != num ? to : 0;
  }

  fz_context* c_;
  pdf_document* doc_;
  const StreamLoader& load_stream_;
  std::vector<int> remap_;  // 0, or the earlier equal object this one merges into
};

}  // namespace

void merge_equal_objects(fz_context* ctx, pdf_document* doc, const StreamLoader& load_stream) {
  Deduplicator(ctx, doc, load_stream).run();
}

}  // namespace sheafly::pdf
