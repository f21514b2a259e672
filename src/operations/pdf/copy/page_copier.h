// The page copier behind Document::append_all_pages and append_page: its
// page, annotation and outline copying lives in page_copy.cpp, its form
// fields in page_copy_fields.cpp. Private to this folder.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "operations/pdf/access/call.h"
#include "operations/pdf/copy/named_destinations.h"

namespace sheafly::pdf {

// Copies pages of one source into one destination. Every indirect object of
// the source is copied at most once, so a link, a popup and its parent, or a
// field with widgets on several pages all meet again in the copy. References
// to pages that are not copied are cut: a link to such a page loses its
// target, and the page, the page tree and the catalog never come along.
class PageCopier {
 public:
  // Deeper field trees, outlines or name trees than this are taken to be loops.
  static constexpr int MAX_DEPTH = 64;

  // `after_page` runs after each page is copied (it may move what was copied
  // out of memory).
  // `named_dests` is the source's index of its named destinations.
  PageCopier(fz_context* c, pdf_document* dst, pdf_document* src, NamedDestinations& named_dests,
             std::function<void()> after_page)
      : c_(c),
        dst_(dst),
        src_(src),
        named_dests_(named_dests),
        map_(c, call(c, pdf_new_graft_map, dst)),
        after_page_(std::move(after_page)) {}

  // All of `indices` are copied before any annotation, so that links between
  // them find their targets.
  void copy_pages(const std::vector<int>& indices);
  // The fields whose widgets came along (with `whole_document`, every field
  // of the source), added to the destination's form.
  void copy_form(bool whole_document);
  // The source's outline, appended to the destination's.
  void copy_outline();
  // The new page object of the `i`th page copied.
  pdf_obj* copied_page(std::size_t i) const { return pages_.at(i).dict.get(); }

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
  // Names, numbers and strings belong to no document: the copy shares them,
  // put in place without a reference of our own in between (MuPDF takes a
  // lock for each reference kept or dropped).
  bool is_leaf(pdf_obj* obj) {
    return !call(c_, pdf_is_indirect, obj) && !call(c_, pdf_is_dict, obj) && !call(c_, pdf_is_array, obj);
  }
  HeldObj keep(pdf_obj* obj) { return HeldObj(c_, call(c_, pdf_keep_obj, obj)); }
  HeldObj graft(pdf_obj* obj) { return HeldObj(c_, call(c_, pdf_graft_mapped_object, map_.get(), obj)); }
  void put(pdf_obj* dict, pdf_obj* key, HeldObj value) {
    call(c_, pdf_dict_put_drop, dict, key, value.release());
  }
  void push(pdf_obj* array, HeldObj value) { call(c_, pdf_array_push_drop, array, value.release()); }
  pdf_obj* root(pdf_document* doc) { return get(call(c_, pdf_trailer, doc), PDF_NAME(Root)); }
  void append_to_page_tree(pdf_obj* page);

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
  void copy_annotations(CopiedPage& page);
  std::vector<pdf_obj*> field_roots(pdf_obj* src_fields, bool whole_document);
  void rename_clashing_roots(pdf_obj* dst_fields, const std::vector<HeldObj>& roots);
  void merge_form_defaults(pdf_obj* src_form, pdf_obj* dst_form, const std::vector<HeldObj>& roots);
  int copy_outline_level(pdf_obj* src_first, pdf_obj* dst_parent, std::unordered_set<int>& seen,
                         int depth);

  fz_context* c_;
  pdf_document* dst_;
  pdf_document* src_;
  NamedDestinations& named_dests_;
  HeldGraftMap map_;
  std::function<void()> after_page_;
  std::vector<CopiedPage> pages_;
  std::unordered_map<int, int> page_nums_;     // source page object → new page object
  std::unordered_map<int, int> page_indices_;  // source page index → new page object
  std::unordered_set<int> annotations_;        // annotations of the copied pages and their popups
  std::unordered_map<int, int> copied_;        // source object → its copy
  std::unordered_map<int, FieldState> field_states_;
};

// Drops from the resources of `page` (a page copied into `doc` on its own)
// every entry that nothing drawn on the page names (used_resources.cpp).
void keep_only_used_resources(fz_context* c, pdf_document* doc, pdf_obj* page);

}  // namespace sheafly::pdf
