// The form fields that come along with copied pages: which fields to add,
// names that would clash with the destination's, and form-wide settings.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "operations/pdf/copy/page_copier.h"

namespace sheafly::pdf {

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

}  // namespace sheafly::pdf
