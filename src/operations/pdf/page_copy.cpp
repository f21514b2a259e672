// Copying pages from one document into another, with what hangs on them:
// annotations and links, form fields and, for whole documents, the outline.
// MuPDF's own page graft copies only contents, resources and boxes.
#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "operations/pdf/call.h"
#include "operations/pdf/spilled_streams.h"

namespace sheafly::pdf {
namespace {

// What MuPDF's page graft copies: nothing here points at other pages.
pdf_obj* const PAGE_KEYS[] = {PDF_NAME(Contents), PDF_NAME(Resources), PDF_NAME(MediaBox),
                              PDF_NAME(CropBox),  PDF_NAME(BleedBox),  PDF_NAME(TrimBox),
                              PDF_NAME(ArtBox),   PDF_NAME(Rotate),    PDF_NAME(UserUnit)};

// Values under these keys are resources that page contents may share (fonts,
// optional-content groups); they go through the graft map so that each is
// copied once for both.
pdf_obj* const RESOURCE_KEYS[] = {PDF_NAME(AP), PDF_NAME(DR), PDF_NAME(OC), PDF_NAME(Resources)};

// Deeper field trees or outlines than this are taken to be loops.
constexpr int MAX_DEPTH = 64;

// Copies pages of one source into one destination. Every indirect object of
// the source is copied at most once, so a link, a popup and its parent, or a
// field with widgets on several pages all meet again in the copy. References
// to pages that are not copied are cut: a link to such a page loses its
// target, and the page, the page tree and the catalog never come along.
class PageCopier {
 public:
  // `after_page` runs after each page is copied (it may move what was copied
  // out of memory).
  PageCopier(fz_context* c, pdf_document* dst, pdf_document* src, std::function<void()> after_page)
      : c_(c), dst_(dst), src_(src), map_(c, call(c, pdf_new_graft_map, dst)), after_page_(std::move(after_page)) {}

  // All of `indices` are copied before any annotation, so that links between
  // them find their targets.
  void copy_pages(const std::vector<int>& indices);
  // The fields whose widgets came along (with `whole_document`, every field
  // of the source), added to the destination's form.
  void copy_form(bool whole_document);
  // The source's outline, appended to the destination's.
  void copy_outline();

 private:
  enum class FieldState { no_widgets, none_copied, some_copied };
  struct CopiedPage {
    HeldObj src;  // a reference to the source's page
    HeldObj dict;  // the new page object
    HeldObj ref;
  };

  pdf_obj* get(pdf_obj* dict, pdf_obj* key) { return call(c_, pdf_dict_get, dict, key); }
  bool has(pdf_obj* dict, pdf_obj* key) { return get(dict, key) != nullptr; }
  bool is(pdf_obj* obj, pdf_obj* name) { return call(c_, pdf_name_eq, obj, name); }
  int num(pdf_obj* obj) { return call(c_, pdf_to_num, obj); }
  HeldObj ref_to(int dst_num) { return HeldObj(c_, call(c_, pdf_new_indirect, dst_, dst_num, 0)); }
  HeldObj keep(pdf_obj* obj) { return HeldObj(c_, call(c_, pdf_keep_obj, obj)); }
  HeldObj graft(pdf_obj* obj) { return HeldObj(c_, call(c_, pdf_graft_mapped_object, map_.get(), obj)); }
  void put(pdf_obj* dict, pdf_obj* key, HeldObj value) {
    call(c_, pdf_dict_put_drop, dict, key, value.release());
  }
  void push(pdf_obj* array, HeldObj value) { call(c_, pdf_array_push_drop, array, value.release()); }
  pdf_obj* root(pdf_document* doc) { return get(call(c_, pdf_trailer, doc), PDF_NAME(Root)); }
  void append_to_page_tree(pdf_obj* page);
  HeldObj source_page(int index);

  bool is_annotation(pdf_obj* dict) { return has(dict, PDF_NAME(Subtype)) && has(dict, PDF_NAME(Rect)); }
  bool is_field(pdf_obj* dict);
  bool is_goto(pdf_obj* dict) { return is(get(dict, PDF_NAME(S)), PDF_NAME(GoTo)); }
  FieldState field_state(pdf_obj* field, int depth = 0);
  bool wanted(pdf_obj* ref, pdf_obj* dict);

  HeldObj copy(pdf_obj* obj);
  HeldObj copy_direct(pdf_obj* obj);
  HeldObj copy_dict(pdf_obj* dict);
  HeldObj page_ref(pdf_obj* obj);
  HeldObj remap_dest(pdf_obj* dest);
  pdf_obj* lookup_named_dest(pdf_obj* name);
  void copy_annotations(CopiedPage& page);
  std::vector<pdf_obj*> field_roots(pdf_obj* src_fields, bool whole_document);
  void rename_clashing_roots(pdf_obj* dst_fields, const std::vector<HeldObj>& roots);
  void merge_form_defaults(pdf_obj* src_form, pdf_obj* dst_form, const std::vector<HeldObj>& roots);
  int copy_outline_level(pdf_obj* src_first, pdf_obj* dst_parent, std::unordered_set<int>& seen,
                         int depth);

  fz_context* c_;
  pdf_document* dst_;
  pdf_document* src_;
  HeldGraftMap map_;
  std::function<void()> after_page_;
  std::vector<CopiedPage> pages_;
  std::unordered_map<int, int> page_nums_;     // source page object → new page object
  std::unordered_map<int, int> page_indices_;  // source page index → new page object
  std::unordered_set<int> annotations_;        // annotations of the copied pages and their popups
  std::unordered_map<int, int> copied_;        // source object → its copy
  std::unordered_map<int, FieldState> field_states_;
  std::unordered_map<std::string, pdf_obj*> named_dests_;  // "/name" or "(string" → destination
};

void PageCopier::copy_pages(const std::vector<int>& indices) {
  pages_.reserve(indices.size());
  for (int index : indices) {
    HeldObj src_ref = source_page(index);
    pdf_obj* src_page = src_ref.get();
    call(c_, pdf_flatten_inheritable_page_items, src_page);
    HeldObj dict(c_, call(c_, pdf_new_dict, dst_, 8));
    call(c_, pdf_dict_put, dict.get(), PDF_NAME(Type), PDF_NAME(Page));
    for (pdf_obj* key : PAGE_KEYS)
      if (pdf_obj* value = get(src_page, key)) put(dict.get(), key, graft(value));
    HeldObj ref(c_, call(c_, pdf_add_object, dst_, dict.get()));
    append_to_page_tree(ref.get());
    page_nums_[num(src_page)] = num(ref.get());
    page_indices_[index] = num(ref.get());
    pages_.push_back({std::move(src_ref), std::move(dict), std::move(ref)});
    after_page_();
  }

  for (CopiedPage& page : pages_) {
    pdf_obj* annots = get(page.src.get(), PDF_NAME(Annots));
    const int count = call(c_, pdf_array_len, annots);
    for (int k = 0; k < count; ++k) {
      pdf_obj* annot = call(c_, pdf_array_get, annots, k);
      if (call(c_, pdf_is_indirect, annot)) annotations_.insert(num(annot));
      pdf_obj* popup = get(annot, PDF_NAME(Popup));
      if (call(c_, pdf_is_indirect, popup)) annotations_.insert(num(popup));
    }
  }
  for (CopiedPage& page : pages_) {
    copy_annotations(page);
    after_page_();
  }
}

// With the source's page index loaded, MuPDF hands out the page dictionary
// with a reference of its own; without it, a borrowed reference from /Kids.
// Either way the result is a reference (numbers are what pages are known by).
HeldObj PageCopier::source_page(int index) {
  pdf_obj* found = call(c_, pdf_lookup_page_obj, src_, index);
  if (call(c_, pdf_is_indirect, found)) return keep(found);
  HeldObj owned(c_, found);
  return HeldObj(c_, call(c_, pdf_new_indirect, src_, call(c_, pdf_obj_parent_num, found), 0));
}

// What pdf_insert_page does at the end, without its walk over every page
// before: on the flat tree of a document we build, that walk made merging
// quadratic in the page count.
void PageCopier::append_to_page_tree(pdf_obj* page) {
  pdf_obj* pages = get(root(dst_), PDF_NAME(Pages));
  pdf_obj* kids = get(pages, PDF_NAME(Kids));
  const int count = call(c_, pdf_array_len, kids);
  pdf_obj* last = count > 0 ? call(c_, pdf_array_get, kids, count - 1) : nullptr;
  if (!call(c_, pdf_is_array, kids) || has(pages, PDF_NAME(Parent)) ||
      (last && !is(get(last, PDF_NAME(Type)), PDF_NAME(Page)))) {
    call(c_, pdf_insert_page, dst_, -1, page);
    return;
  }
  call(c_, pdf_array_push, kids, page);
  call(c_, pdf_dict_put, page, PDF_NAME(Parent), pages);
  call(c_, pdf_dict_put_int, pages, PDF_NAME(Count),
       static_cast<int64_t>(call(c_, pdf_to_int, get(pages, PDF_NAME(Count))) + 1));
}

void PageCopier::copy_annotations(CopiedPage& page) {
  pdf_obj* annots = get(page.src.get(), PDF_NAME(Annots));
  const int count = call(c_, pdf_array_len, annots);
  if (count == 0) return;
  HeldObj list(c_, call(c_, pdf_new_array, dst_, count));
  for (int k = 0; k < count; ++k) {
    pdf_obj* annot = call(c_, pdf_array_get, annots, k);
    if (!call(c_, pdf_is_dict, annot)) continue;
    HeldObj copied = copy(annot);
    if (!copied.get()) continue;
    // Its own /P may be missing or name a page that stays behind.
    if (!has(copied.get(), PDF_NAME(P))) put(copied.get(), PDF_NAME(P), keep(page.ref.get()));
    push(list.get(), std::move(copied));
  }
  put(page.dict.get(), PDF_NAME(Annots), std::move(list));
}

bool PageCopier::is_field(pdf_obj* dict) {
  if (is_annotation(dict)) return false;
  return has(dict, PDF_NAME(FT)) || has(dict, PDF_NAME(Kids)) ||
         (has(dict, PDF_NAME(T)) && !has(dict, PDF_NAME(S)));
}

// Whether a field (or widget) has widgets on the copied pages.
PageCopier::FieldState PageCopier::field_state(pdf_obj* field, int depth) {
  const int n = num(field);
  if (is_annotation(field))
    return n != 0 && annotations_.count(n) ? FieldState::some_copied : FieldState::none_copied;
  if (n != 0) {
    auto found = field_states_.find(n);
    if (found != field_states_.end()) return found->second;
    field_states_[n] = FieldState::no_widgets;  // ends a loop through /Kids
  }
  FieldState state = FieldState::no_widgets;
  pdf_obj* kids = get(field, PDF_NAME(Kids));
  const int count = depth < MAX_DEPTH ? call(c_, pdf_array_len, kids) : 0;
  for (int k = 0; k < count && state != FieldState::some_copied; ++k) {
    pdf_obj* kid = call(c_, pdf_array_get, kids, k);
    if (!call(c_, pdf_is_dict, kid)) continue;
    FieldState kid_state = field_state(kid, depth + 1);
    if (kid_state != FieldState::no_widgets) state = kid_state;
  }
  if (n != 0) field_states_[n] = state;
  return state;
}

// Whether an object met by reference belongs in the copy.
bool PageCopier::wanted(pdf_obj* ref, pdf_obj* dict) {
  pdf_obj* type = get(dict, PDF_NAME(Type));
  if (is(type, PDF_NAME(Page)) || is(type, PDF_NAME(Pages)) || is(type, PDF_NAME(Catalog))) return false;
  if (is_annotation(dict)) return annotations_.count(num(ref)) != 0;
  if (is_field(dict)) return field_state(ref) != FieldState::none_copied;
  if (is_goto(dict)) return remap_dest(get(dict, PDF_NAME(D))).get() != nullptr;
  return true;
}

// The copy of `obj`, or nothing when it stays behind.
HeldObj PageCopier::copy(pdf_obj* obj) {
  if (!call(c_, pdf_is_indirect, obj)) return copy_direct(obj);
  const int n = num(obj);
  if (auto page = page_nums_.find(n); page != page_nums_.end()) return ref_to(page->second);
  if (auto done = copied_.find(n); done != copied_.end()) return ref_to(done->second);
  if (call(c_, pdf_is_stream, obj)) return graft(obj);
  pdf_obj* value = call(c_, pdf_resolve_indirect, obj);
  if (!value || call(c_, pdf_is_null, value)) return HeldObj(c_);
  if (call(c_, pdf_is_dict, value) && !wanted(obj, value)) return HeldObj(c_);

  const int new_num = call(c_, pdf_create_object, dst_);
  copied_[n] = new_num;  // before the body: the body may point back here
  HeldObj body = copy_direct(value);
  call(c_, pdf_update_object, dst_, new_num, body.get());
  return ref_to(new_num);
}

HeldObj PageCopier::copy_direct(pdf_obj* obj) {
  if (call(c_, pdf_is_dict, obj)) return copy_dict(obj);
  if (call(c_, pdf_is_array, obj)) {
    const int count = call(c_, pdf_array_len, obj);
    HeldObj array(c_, call(c_, pdf_new_array, dst_, count));
    for (int k = 0; k < count; ++k) {
      pdf_obj* item = call(c_, pdf_array_get, obj, k);
      HeldObj copied = copy(item);
      // A reference left behind leaves the array (a kid, a field of an action);
      // a plain null keeps its place.
      if (!copied.get() && call(c_, pdf_is_indirect, item)) continue;
      push(array.get(), std::move(copied));
    }
    return array;
  }
  return keep(obj);  // names, numbers and strings belong to no document
}

HeldObj PageCopier::copy_dict(pdf_obj* dict) {
  HeldObj target(c_);
  const bool go_to = is_goto(dict);
  if (go_to) {
    target = remap_dest(get(dict, PDF_NAME(D)));
    if (!target.get()) return HeldObj(c_);  // its page stays behind: the action goes
  }
  const int count = call(c_, pdf_dict_len, dict);
  HeldObj out(c_, call(c_, pdf_new_dict, dst_, count));
  for (int k = 0; k < count; ++k) {
    pdf_obj* key = call(c_, pdf_dict_get_key, dict, k);
    pdf_obj* value = call(c_, pdf_dict_get_val, dict, k);
    HeldObj copied(c_);
    if (is(key, PDF_NAME(Dest)))
      copied = remap_dest(value);
    else if (go_to && is(key, PDF_NAME(D)))
      copied = std::move(target);
    else if (std::any_of(std::begin(RESOURCE_KEYS), std::end(RESOURCE_KEYS),
                         [&](pdf_obj* name) { return is(key, name); }))
      copied = graft(value);
    else
      copied = copy(value);
    if (copied.get()) put(out.get(), key, std::move(copied));
  }
  return out;
}

HeldObj PageCopier::page_ref(pdf_obj* obj) {
  if (!call(c_, pdf_is_indirect, obj)) return HeldObj(c_);
  auto page = page_nums_.find(num(obj));
  return page == page_nums_.end() ? HeldObj(c_) : ref_to(page->second);
}

// An explicit destination on a copied page, or nothing. Named destinations
// become explicit ones: names of different inputs could clash.
HeldObj PageCopier::remap_dest(pdf_obj* dest) {
  if (call(c_, pdf_is_name, dest) || call(c_, pdf_is_string, dest)) dest = lookup_named_dest(dest);
  if (call(c_, pdf_is_dict, dest)) dest = get(dest, PDF_NAME(D));
  const int count = call(c_, pdf_array_len, dest);
  if (count == 0) return HeldObj(c_);
  pdf_obj* target = call(c_, pdf_array_get, dest, 0);
  HeldObj page(c_);
  if (call(c_, pdf_is_indirect, target)) {
    page = page_ref(target);
  } else if (call(c_, pdf_is_int, target)) {
    auto found = page_indices_.find(call(c_, pdf_to_int, target));
    if (found != page_indices_.end()) page = ref_to(found->second);
  }
  if (!page.get()) return HeldObj(c_);
  HeldObj out(c_, call(c_, pdf_new_array, dst_, count));
  push(out.get(), std::move(page));
  for (int k = 1; k < count; ++k) push(out.get(), copy(call(c_, pdf_array_get, dest, k)));
  return out;
}

// Links of a document often share targets (an index links to each page many
// times), so every name is looked up in the source's name tree once.
pdf_obj* PageCopier::lookup_named_dest(pdf_obj* name) {
  const bool is_name = call(c_, pdf_is_name, name);
  std::string key = is_name ? "/" : "(";
  if (is_name)
    key += call(c_, pdf_to_name, name);
  else
    key.append(call(c_, pdf_to_str_buf, name), call(c_, pdf_to_str_len, name));
  auto cached = named_dests_.find(key);
  if (cached != named_dests_.end()) return cached->second;

  pdf_obj* found = call(c_, pdf_lookup_dest, src_, name);
  if (!found && is_name) {
    // A name given as /Name where the name tree is keyed by strings.
    HeldObj as_string(c_, call(c_, pdf_new_string, key.c_str() + 1, key.size() - 1));
    found = call(c_, pdf_lookup_dest, src_, as_string.get());
  }
  named_dests_.emplace(std::move(key), found);  // borrowed from the source, which outlives us
  return found;
}

// The top fields to add: those the source lists (all of them, or only those
// with widgets here) in its order, then any whose widgets it forgot to list.
std::vector<pdf_obj*> PageCopier::field_roots(pdf_obj* src_fields, bool whole_document) {
  std::vector<pdf_obj*> listed, unlisted;
  std::unordered_set<int> seen;
  const int count = call(c_, pdf_array_len, src_fields);
  for (int k = 0; k < count; ++k) {
    pdf_obj* field = call(c_, pdf_array_get, src_fields, k);
    if (call(c_, pdf_is_dict, field)) listed.push_back(field);
    seen.insert(num(field));
  }
  std::unordered_set<int> with_widgets;
  for (CopiedPage& page : pages_) {
    pdf_obj* annots = get(page.src.get(), PDF_NAME(Annots));
    const int annot_count = call(c_, pdf_array_len, annots);
    for (int k = 0; k < annot_count; ++k) {
      pdf_obj* field = call(c_, pdf_array_get, annots, k);
      if (!is(get(field, PDF_NAME(Subtype)), PDF_NAME(Widget))) continue;
      bool named = has(field, PDF_NAME(T)) || has(field, PDF_NAME(FT));
      for (int depth = 0; depth < MAX_DEPTH && has(field, PDF_NAME(Parent)); ++depth) {
        field = get(field, PDF_NAME(Parent));
        named = named || has(field, PDF_NAME(T)) || has(field, PDF_NAME(FT));
      }
      const int n = num(field);
      with_widgets.insert(n);
      if (named && seen.insert(n).second) unlisted.push_back(field);
    }
  }
  if (!whole_document)
    std::erase_if(listed, [&](pdf_obj* field) { return !with_widgets.count(num(field)); });
  listed.insert(listed.end(), unlisted.begin(), unlisted.end());
  return listed;
}

void PageCopier::copy_form(bool whole_document) {
  pdf_obj* src_form = get(root(src_), PDF_NAME(AcroForm));
  std::vector<HeldObj> roots;
  for (pdf_obj* field : field_roots(get(src_form, PDF_NAME(Fields)), whole_document)) {
    HeldObj copied = copy(field);
    if (copied.get()) roots.push_back(std::move(copied));
  }
  if (roots.empty()) return;

  pdf_obj* dst_root = root(dst_);
  pdf_obj* dst_form = get(dst_root, PDF_NAME(AcroForm));
  if (!dst_form) dst_form = call(c_, pdf_dict_put_dict, dst_root, PDF_NAME(AcroForm), 4);
  pdf_obj* dst_fields = get(dst_form, PDF_NAME(Fields));
  if (!dst_fields) dst_fields = call(c_, pdf_dict_put_array, dst_form, PDF_NAME(Fields), 8);
  rename_clashing_roots(dst_fields, roots);
  merge_form_defaults(src_form, dst_form, roots);
  for (HeldObj& field : roots) push(dst_fields, std::move(field));
}

// Two inputs naming a field alike would fill each other's field: the later
// one's top-level name gets a numeric suffix that no top field has yet.
void PageCopier::rename_clashing_roots(pdf_obj* dst_fields, const std::vector<HeldObj>& roots) {
  auto name_of = [&](pdf_obj* field) {
    pdf_obj* t = get(field, PDF_NAME(T));
    return t ? std::string(call(c_, pdf_to_text_string, t)) : std::string();
  };
  std::set<std::string> earlier;
  const int count = call(c_, pdf_array_len, dst_fields);
  for (int k = 0; k < count; ++k) earlier.insert(name_of(call(c_, pdf_array_get, dst_fields, k)));
  std::set<std::string> taken = earlier;
  for (const HeldObj& field : roots) taken.insert(name_of(field.get()));

  std::unordered_map<std::string, std::string> renamed;
  for (const HeldObj& field : roots) {
    const std::string name = name_of(field.get());
    if (name.empty() || !earlier.count(name)) continue;
    auto done = renamed.find(name);
    if (done == renamed.end()) {
      std::string fresh;
      for (int suffix = 2; fresh.empty() || taken.count(fresh); ++suffix)
        fresh = name + "_" + std::to_string(suffix);
      taken.insert(fresh);
      done = renamed.emplace(name, fresh).first;
    }
    call(c_, pdf_dict_put_text_string, field.get(), PDF_NAME(T), done->second.c_str());
  }
}

// Form-wide settings: appearances regenerated if any input asks for it, the
// resources of all inputs (the first input's wins a name), and a default
// appearance that differs from the first one moved onto this input's fields.
void PageCopier::merge_form_defaults(pdf_obj* src_form, pdf_obj* dst_form, const std::vector<HeldObj>& roots) {
  if (call(c_, pdf_to_bool, call(c_, pdf_dict_gets, src_form, "NeedAppearances")))
    call(c_, pdf_dict_puts, dst_form, "NeedAppearances", PDF_TRUE);
  if (pdf_obj* flags = get(src_form, PDF_NAME(SigFlags)))
    call(c_, pdf_dict_put_int, dst_form, PDF_NAME(SigFlags),
         static_cast<int64_t>(call(c_, pdf_to_int, flags) | call(c_, pdf_to_int, get(dst_form, PDF_NAME(SigFlags)))));

  for (pdf_obj* key : {PDF_NAME(DA), PDF_NAME(Q)}) {
    pdf_obj* value = get(src_form, key);
    if (!value) continue;
    pdf_obj* current = get(dst_form, key);
    if (!current) {
      put(dst_form, key, copy(value));
    } else if (call(c_, pdf_objcmp_resolve, current, value) != 0) {
      for (const HeldObj& field : roots)
        if (!has(field.get(), key)) put(field.get(), key, copy(value));
    }
  }

  pdf_obj* src_dr = get(src_form, PDF_NAME(DR));
  const int categories = call(c_, pdf_dict_len, src_dr);
  if (categories > 0) {
    pdf_obj* dst_dr = get(dst_form, PDF_NAME(DR));
    if (!dst_dr) dst_dr = call(c_, pdf_dict_put_dict, dst_form, PDF_NAME(DR), categories);
    for (int k = 0; k < categories; ++k) {
      pdf_obj* category = call(c_, pdf_dict_get_key, src_dr, k);
      pdf_obj* entries = call(c_, pdf_dict_get_val, src_dr, k);
      if (!call(c_, pdf_is_dict, entries)) {
        if (!has(dst_dr, category)) put(dst_dr, category, graft(entries));
        continue;
      }
      pdf_obj* dst_entries = get(dst_dr, category);
      if (!dst_entries) dst_entries = call(c_, pdf_dict_put_dict, dst_dr, category, 4);
      const int count = call(c_, pdf_dict_len, entries);
      for (int e = 0; e < count; ++e) {
        pdf_obj* name = call(c_, pdf_dict_get_key, entries, e);
        if (!has(dst_entries, name)) put(dst_entries, name, graft(call(c_, pdf_dict_get_val, entries, e)));
      }
    }
  }

  // The calculation order, for the fields that came along.
  pdf_obj* src_co = call(c_, pdf_dict_gets, src_form, "CO");
  const int co_count = call(c_, pdf_array_len, src_co);
  for (int k = 0; k < co_count; ++k) {
    auto done = copied_.find(num(call(c_, pdf_array_get, src_co, k)));
    if (done == copied_.end()) continue;
    pdf_obj* dst_co = call(c_, pdf_dict_gets, dst_form, "CO");
    if (!dst_co) {
      call(c_, pdf_dict_puts_drop, dst_form, "CO", call(c_, pdf_new_array, dst_, co_count));
      dst_co = call(c_, pdf_dict_gets, dst_form, "CO");
    }
    push(dst_co, ref_to(done->second));
  }
}

void PageCopier::copy_outline() {
  pdf_obj* first = get(get(root(src_), PDF_NAME(Outlines)), PDF_NAME(First));
  if (!call(c_, pdf_is_dict, first)) return;
  pdf_obj* dst_root = root(dst_);
  pdf_obj* outlines = get(dst_root, PDF_NAME(Outlines));
  if (!outlines) {
    HeldObj dict(c_, call(c_, pdf_new_dict, dst_, 4));
    call(c_, pdf_dict_put, dict.get(), PDF_NAME(Type), PDF_NAME(Outlines));
    put(dst_root, PDF_NAME(Outlines), HeldObj(c_, call(c_, pdf_add_object, dst_, dict.get())));
    outlines = get(dst_root, PDF_NAME(Outlines));
  }
  std::unordered_set<int> seen;
  const int visible = copy_outline_level(first, outlines, seen, 0);
  call(c_, pdf_dict_put_int, outlines, PDF_NAME(Count),
       static_cast<int64_t>(call(c_, pdf_to_int, get(outlines, PDF_NAME(Count))) + visible));
}

// Appends copies of `src_first` and its siblings under `dst_parent`; returns
// how many entries they show (themselves and their open descendants).
int PageCopier::copy_outline_level(pdf_obj* src_first, pdf_obj* dst_parent, std::unordered_set<int>& seen,
                                   int depth) {
  int visible = 0;
  for (pdf_obj* item = src_first; call(c_, pdf_is_dict, item); item = get(item, PDF_NAME(Next))) {
    if (!seen.insert(num(item)).second) break;
    HeldObj entry(c_, call(c_, pdf_new_dict, dst_, 8));
    if (pdf_obj* title = get(item, PDF_NAME(Title))) put(entry.get(), PDF_NAME(Title), copy(title));
    // An entry whose page is gone stays, as a plain entry.
    HeldObj target = has(item, PDF_NAME(Dest)) ? remap_dest(get(item, PDF_NAME(Dest))) : HeldObj(c_);
    if (target.get()) put(entry.get(), PDF_NAME(Dest), std::move(target));
    else if (pdf_obj* action = get(item, PDF_NAME(A))) {
      HeldObj copied = copy(action);
      if (copied.get()) put(entry.get(), PDF_NAME(A), std::move(copied));
    }
    for (pdf_obj* key : {PDF_NAME(C), PDF_NAME(F)})
      if (pdf_obj* value = get(item, key)) put(entry.get(), key, copy(value));

    HeldObj ref(c_, call(c_, pdf_add_object, dst_, entry.get()));
    put(entry.get(), PDF_NAME(Parent), keep(dst_parent));
    if (pdf_obj* last = get(dst_parent, PDF_NAME(Last))) {
      put(entry.get(), PDF_NAME(Prev), keep(last));
      put(last, PDF_NAME(Next), keep(ref.get()));
    } else {
      put(dst_parent, PDF_NAME(First), keep(ref.get()));
    }
    put(dst_parent, PDF_NAME(Last), keep(ref.get()));

    pdf_obj* child = get(item, PDF_NAME(First));
    const int shown = depth < MAX_DEPTH && call(c_, pdf_is_dict, child)
                          ? copy_outline_level(child, ref.get(), seen, depth + 1) : 0;
    const bool open = call(c_, pdf_to_int, get(item, PDF_NAME(Count))) > 0;
    if (shown > 0) call(c_, pdf_dict_put_int, entry.get(), PDF_NAME(Count), static_cast<int64_t>(open ? shown : -shown));
    visible += 1 + (open ? shown : 0);
  }
  return visible;
}

}  // namespace

// Copied streams go to the spill file page by page, so that a large input
// never sits in memory whole.
void Document::append_all_pages(Document& src) {
  fz_context* c = ctx_->raw();
  const auto spill = [&] {
    if (spilled_) spilled_->store_new(c, doc_);
  };
  PageCopier copier(c, doc_, src.doc_, spill);
  std::vector<int> indices(static_cast<std::size_t>(src.page_count()));
  std::iota(indices.begin(), indices.end(), 0);
  copier.copy_pages(indices);
  copier.copy_form(true);
  copier.copy_outline();
  spill();
}

void Document::append_page(Document& src, int index) {
  fz_context* c = ctx_->raw();
  const auto spill = [&] {
    if (spilled_) spilled_->store_new(c, doc_);
  };
  PageCopier copier(c, doc_, src.doc_, spill);
  copier.copy_pages({index});
  copier.copy_form(false);
  spill();
}

}  // namespace sheafly::pdf
