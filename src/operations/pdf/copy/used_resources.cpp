// A page copied on its own keeps only the resources something on it names.
//
// Many files give every page one shared resource dictionary with every font,
// form and pattern of the document; a page file of a split would carry all of
// them. Here the copied page is read as a reader would draw it: its content,
// the forms it paints (and theirs), its tiling patterns, Type 3 glyphs, soft
// masks and its annotations' appearances. Each resource category dictionary
// (/Font, /XObject, ...) then keeps the names that any content drawn with it
// uses; the rest is left for the writer to drop, since nothing refers to it.
//
// Names are gathered from the content's bytes without regard to the operator
// that takes them: a name that some content uses in any role keeps the
// resource of that name in every category. That keeps a little too much at
// worst, never too little; content that cannot be read keeps everything its
// resources hold.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "operations/pdf/access/call.h"

namespace sheafly::pdf {
namespace {

using Names = std::unordered_set<std::string>;

// Categories whose entries content names; other keys (/ProcSet) stay as they are.
pdf_obj* const CATEGORIES[] = {PDF_NAME(Font),    PDF_NAME(XObject),   PDF_NAME(ColorSpace), PDF_NAME(Pattern),
                               PDF_NAME(Shading), PDF_NAME(ExtGState), PDF_NAME(Properties)};

// Forms inside forms deeper than this are taken to be a loop.
constexpr int MAX_DEPTH = 32;

bool is_delimiter(unsigned char ch) {
  switch (ch) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
    case ' ': case '\t': case '\r': case '\n': case '\f': case '\0':
      return true;
    default:
      return false;
  }
}

int hex_value(unsigned char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Every name token in `data`, with #xx escapes undone, as MuPDF keys them.
void add_names(const unsigned char* data, std::size_t size, Names& names) {
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != '/') continue;
    std::string name;
    std::size_t k = i + 1;
    for (; k < size && !is_delimiter(data[k]); ++k) {
      if (data[k] == '#' && k + 2 < size && hex_value(data[k + 1]) >= 0 && hex_value(data[k + 2]) >= 0) {
        name += static_cast<char>(hex_value(data[k + 1]) * 16 + hex_value(data[k + 2]));
        k += 2;
      } else {
        name += static_cast<char>(data[k]);
      }
    }
    if (!name.empty()) names.insert(std::move(name));
    i = k - 1;
  }
}

class UsedResources {
 public:
  UsedResources(fz_context* c) : c_(c) {}

  // Content streams (one stream, or an array of them) drawn with `resources`.
  void visit(pdf_obj* content, pdf_obj* resources, int depth) {
    resources = call(c_, pdf_resolve_indirect, resources);
    if (depth > MAX_DEPTH) return keep_all(resources);
    if (!visited_.insert({call(c_, pdf_resolve_indirect, content), resources}).second) return;
    Names names;
    bool readable = true;
    if (call(c_, pdf_is_array, content)) {
      const int n = call(c_, pdf_array_len, content);
      for (int i = 0; i < n; ++i) readable = add_stream_names(call(c_, pdf_array_get, content, i), names) && readable;
    } else if (content) {
      readable = add_stream_names(content, names);
    }
    if (!call(c_, pdf_is_dict, resources)) return;
    if (!readable) return keep_all(resources);
    for (pdf_obj* category : CATEGORIES) {
      pdf_obj* entries = call(c_, pdf_dict_get, resources, category);
      if (!call(c_, pdf_is_dict, entries)) continue;
      Names& used = used_[call(c_, pdf_resolve_indirect, entries)];
      for (const std::string& name : names) {
        pdf_obj* value = call(c_, pdf_dict_gets, entries, name.c_str());
        if (!value) continue;
        used.insert(name);
        visit_resource(value, resources, depth);
      }
    }
  }

  // Annotation appearances: each a form, or a dictionary of them by state.
  void visit_appearances(pdf_obj* ap, int depth) {
    for (pdf_obj* kind : {PDF_NAME(N), PDF_NAME(R), PDF_NAME(D)}) {
      pdf_obj* value = call(c_, pdf_dict_get, ap, kind);
      if (call(c_, pdf_is_stream, value)) {
        visit_form(value, nullptr, depth);
      } else if (call(c_, pdf_is_dict, value)) {
        const int n = call(c_, pdf_dict_len, value);
        for (int i = 0; i < n; ++i) {
          pdf_obj* state = call(c_, pdf_dict_get_val, value, i);
          if (call(c_, pdf_is_stream, state)) visit_form(state, nullptr, depth);
        }
      }
    }
  }

  // Category dictionaries that must stay whole: their content was unreadable,
  // or something other than page content (a form's default resources) uses them.
  void keep_all(pdf_obj* resources) {
    if (!call(c_, pdf_is_dict, resources)) return;
    for (pdf_obj* category : CATEGORIES) {
      pdf_obj* entries = call(c_, pdf_dict_get, resources, category);
      if (call(c_, pdf_is_dict, entries)) whole_.insert(call(c_, pdf_resolve_indirect, entries));
    }
  }

  void drop_unused() {
    for (auto& [entries, used] : used_) {
      if (whole_.count(entries)) continue;
      std::vector<HeldObj> unused;
      const int n = call(c_, pdf_dict_len, entries);
      for (int i = 0; i < n; ++i) {
        pdf_obj* key = call(c_, pdf_dict_get_key, entries, i);
        if (!used.count(call(c_, pdf_to_name, key))) unused.push_back(HeldObj(c_, call(c_, pdf_keep_obj, key)));
      }
      for (const HeldObj& key : unused) call(c_, pdf_dict_del, entries, key.get());
    }
  }

 private:
  bool add_stream_names(pdf_obj* stream, Names& names) {
    if (!call(c_, pdf_is_stream, stream)) return true;  // drew nothing
    try {
      const HeldBuffer bytes(c_, call(c_, pdf_load_stream, stream));
      unsigned char* data = nullptr;
      const std::size_t size = call(c_, fz_buffer_storage, bytes.get(), &data);
      add_names(data, size, names);
      return true;
    } catch (const Error&) {
      return false;
    }
  }

  // What a used resource draws in turn.
  void visit_resource(pdf_obj* value, pdf_obj* enclosing, int depth) {
    if (call(c_, pdf_is_stream, value)) {
      pdf_obj* subtype = call(c_, pdf_dict_get, value, PDF_NAME(Subtype));
      if (call(c_, pdf_name_eq, subtype, PDF_NAME(Form)) || call(c_, pdf_dict_get_int, value, PDF_NAME(PatternType)) == 1)
        visit_form(value, enclosing, depth + 1);
      return;
    }
    if (!call(c_, pdf_is_dict, value)) return;
    // A Type 3 font's glyphs draw with its resources, or the enclosing ones.
    pdf_obj* procs = call(c_, pdf_dict_get, value, PDF_NAME(CharProcs));
    if (call(c_, pdf_is_dict, procs)) {
      pdf_obj* own = call(c_, pdf_dict_get, value, PDF_NAME(Resources));
      const int n = call(c_, pdf_dict_len, procs);
      for (int i = 0; i < n; ++i) visit(call(c_, pdf_dict_get_val, procs, i), own ? own : enclosing, depth + 1);
    }
    // A soft mask's group is a form of its own.
    pdf_obj* mask = call(c_, pdf_dict_get, value, PDF_NAME(SMask));
    if (call(c_, pdf_is_dict, mask)) {
      pdf_obj* group = call(c_, pdf_dict_get, mask, PDF_NAME(G));
      if (call(c_, pdf_is_stream, group)) visit_form(group, enclosing, depth + 1);
    }
  }

  // A form or tiling pattern draws with its own resources; an old one without
  // them, with those of what draws it.
  void visit_form(pdf_obj* form, pdf_obj* enclosing, int depth) {
    pdf_obj* own = call(c_, pdf_dict_get, form, PDF_NAME(Resources));
    visit(form, own ? own : enclosing, depth);
  }

  struct PairHash {
    std::size_t operator()(const std::pair<pdf_obj*, pdf_obj*>& p) const {
      return std::hash<pdf_obj*>()(p.first) * 31 + std::hash<pdf_obj*>()(p.second);
    }
  };

  fz_context* c_;
  std::unordered_map<pdf_obj*, Names> used_;  // category dictionary → the names kept
  std::unordered_set<pdf_obj*> whole_;
  std::unordered_set<std::pair<pdf_obj*, pdf_obj*>, PairHash> visited_;  // (content, resources)
};

}  // namespace

// `page` is the copy, in a document of its own; nothing else there shares its
// resources but the form fields that came along with it.
void keep_only_used_resources(fz_context* c, pdf_document* doc, pdf_obj* page) {
  UsedResources used(c);
  pdf_obj* resources = call(c, pdf_dict_get, page, PDF_NAME(Resources));
  used.visit(call(c, pdf_dict_get, page, PDF_NAME(Contents)), resources, 0);
  pdf_obj* annots = call(c, pdf_dict_get, page, PDF_NAME(Annots));
  const int n = call(c, pdf_array_len, annots);
  for (int i = 0; i < n; ++i) {
    pdf_obj* ap = call(c, pdf_dict_get, call(c, pdf_array_get, annots, i), PDF_NAME(AP));
    if (call(c, pdf_is_dict, ap)) used.visit_appearances(ap, 0);
  }
  // Fields draw their new appearances with the form's default resources.
  pdf_obj* root = call(c, pdf_dict_get, call(c, pdf_trailer, doc), PDF_NAME(Root));
  used.keep_all(call(c, pdf_dict_getp, root, "AcroForm/DR"));
  used.drop_unused();
}

}  // namespace sheafly::pdf
