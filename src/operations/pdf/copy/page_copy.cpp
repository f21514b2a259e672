// Copying pages from one document into another, with what hangs on them:
// annotations and links and, for whole documents, the outline (form fields:
// page_copy_fields.cpp). MuPDF's own page graft copies only contents,
// resources and boxes.
#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "operations/pdf/access/page_object.h"
#include "operations/pdf/copy/page_copier.h"
#include "operations/pdf/write/spilled_streams.h"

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

}  // namespace

void PageCopier::copy_pages(const std::vector<int>& indices) {
  pages_.reserve(indices.size());
  for (int index : indices) {
    HeldObj src_ref = page_object(c_, src_, index);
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
      if (is_leaf(item)) {
        call(c_, pdf_array_push, array.get(), item);
        continue;
      }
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
    else if (is_leaf(value))
      call(c_, pdf_dict_put, out.get(), key, value);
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
  if (call(c_, pdf_is_name, dest) || call(c_, pdf_is_string, dest)) dest = named_dests_.lookup(c_, src_, dest);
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

// Copied streams go to the spill file page by page, so that a large input
// never sits in memory whole.
void Document::append_all_pages(Document& src, const std::function<void(int copied)>& after_page) {
  fz_context* c = ctx_->raw();
  const int pages = src.page_count();
  int steps = 0;  // a page copied, then its annotations
  const auto spill = [&] {
    if (spilled_) spilled_->store_new(c, doc_);
    if (after_page) after_page(std::min(++steps, pages));
  };
  PageCopier copier(c, doc_, src.doc_, src.named_destinations(), spill);
  std::vector<int> indices(static_cast<std::size_t>(pages));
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
  PageCopier copier(c, doc_, src.doc_, src.named_destinations(), spill);
  copier.copy_pages({index});
  copier.copy_form(false);
  keep_only_used_resources(c, doc_, copier.copied_page(0));
  spill();
}

}  // namespace sheafly::pdf
