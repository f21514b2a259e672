// MuPDF 1.21 hands out a page's object in two ways: with the page index loaded
// (pdf_load_page_tree), pdf_lookup_page_obj returns the page's dictionary with
// a reference of the caller's own; without it, the entry of the parent's /Kids,
// borrowed. page_object takes both to one shape. Private to this folder's
// neighbours (copy/, write/, images/).
#pragma once

#include "operations/pdf/access/call.h"

namespace sheafly::pdf {

/// Page `index` of `doc` as the page tree names it, held by the caller: an
/// indirect reference to its dictionary (pages are known by their numbers),
/// or the dictionary itself where a malformed tree without the page index
/// holds it directly.
HeldObj page_object(fz_context* c, pdf_document* doc, int index);

}  // namespace sheafly::pdf
