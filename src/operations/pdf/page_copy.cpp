// Copying pages from one document into another.
#include "operations/pdf/call.h"

namespace sheafly::pdf {

void Document::append_all_pages(Document& src) {
  fz_context* c = ctx_->raw();
  HeldGraftMap map(c, call(c, pdf_new_graft_map, doc_));
  const int count = src.page_count();
  for (int i = 0; i < count; ++i) call(c, pdf_graft_mapped_page, map.get(), -1, src.doc_, i);
}

void Document::append_page(Document& src, int index) {
  call(ctx_->raw(), pdf_graft_page, doc_, -1, src.doc_, index);
}

}  // namespace sheafly::pdf
