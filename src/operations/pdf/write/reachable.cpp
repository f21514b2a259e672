/*
 * Walks from the trailer's roots with an explicit stack, so deep nesting takes heap rather than
 * call stack. A number is marked before its object is read, which ends cycles and keeps an
 * unreadable object marked. Direct arrays and dictionaries have no mark and just push their
 * values.
 */
#include "operations/pdf/write/reachable.h"

namespace sheafly::pdf {

std::vector<bool> reachable(fz_context* c, pdf_document* doc) {
  const int count = call(c, pdf_xref_len, doc);
  std::vector<bool> used(count, false);
  pdf_obj* trailer = call(c, pdf_trailer, doc);
  std::vector<pdf_obj*> pending{call(c, pdf_dict_get, trailer, PDF_NAME(Root)),
                                call(c, pdf_dict_get, trailer, PDF_NAME(Info))};
  while (!pending.empty()) {
    pdf_obj* obj = pending.back();
    pending.pop_back();
    if (!obj) continue;
    bool stream = false;
    if (pdf_is_indirect(c, obj)) {
      const int num = pdf_to_num(c, obj);
      if (num <= 0 || num >= count || used[num]) continue;
      used[num] = true;
      try {
        stream = call(c, pdf_obj_num_is_stream, doc, num);
        obj = call(c, pdf_resolve_indirect, obj);
      } catch (const Error&) {
        continue;  // unreadable: written as far as it can be, or not at all
      }
      if (!obj) continue;
    }
    if (pdf_is_array(c, obj)) {
      const int n = pdf_array_len(c, obj);
      for (int i = 0; i < n; ++i) pending.push_back(pdf_array_get(c, obj, i));
    } else if (pdf_is_dict(c, obj)) {
      const int n = pdf_dict_len(c, obj);
      // `stream` holds for the resolved dictionary alone: a direct dictionary inside it is popped
      // with `stream` false, so a /Length there is followed.
      for (int i = 0; i < n; ++i)
        if (!stream || pdf_dict_get_key(c, obj, i) != PDF_NAME(Length)) pending.push_back(pdf_dict_get_val(c, obj, i));
    }
  }
  return used;
}

}  // namespace sheafly::pdf
