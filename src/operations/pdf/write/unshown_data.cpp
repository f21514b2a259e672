// Data that no reader draws, dropped before compress writes its smaller copy:
// page thumbnails (viewers make their own) and the private editing data that
// programs such as Illustrator keep in page-piece dictionaries (/PieceInfo).
// What a reader shows or a form uses, and all metadata, stays.
#include "operations/pdf/access/call.h"
#include "operations/pdf/access/page_object.h"

namespace sheafly::pdf {

void Document::drop_unshown_data() {
  fz_context* c = ctx_->raw();
  index_pages();
  const int pages = page_count();
  for (int i = 0; i < pages; ++i) {
    const HeldObj page = page_object(c, doc_, i);
    call(c, pdf_dict_dels, page.get(), "Thumb");
    call(c, pdf_dict_dels, page.get(), "PieceInfo");
  }
  call(c, pdf_dict_dels, call(c, pdf_dict_get, call(c, pdf_trailer, doc_), PDF_NAME(Root)), "PieceInfo");
  // Forms carry page-piece dictionaries of their own (artwork placed from
  // another program).
  const int count = call(c, pdf_xref_len, doc_);
  for (int num = 1; num < count; ++num) {
    try {
      if (!call(c, pdf_obj_num_is_stream, doc_, num)) continue;
      const HeldObj form(c, call(c, pdf_load_object, doc_, num));
      if (call(c, pdf_name_eq, call(c, pdf_dict_get, form.get(), PDF_NAME(Subtype)), PDF_NAME(Form)))
        call(c, pdf_dict_dels, form.get(), "PieceInfo");
    } catch (const Error&) {
      // unreadable: the final write leaves it as far as it can be read
    }
  }
}

}  // namespace sheafly::pdf
