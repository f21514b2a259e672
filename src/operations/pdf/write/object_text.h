// PDF objects as compact text, for the object-stream writer. MuPDF's own
// printer takes about half of a large merge's save; this one appends to a
// string and never resolves a reference. Private to this folder.
#pragma once

#include <string>

#include "operations/pdf/access/call.h"

namespace sheafly::pdf {

/// Appends `obj` to `out` as PDF syntax with no more spaces than needed.
/// References are written with generation 0, as the writer defines objects.
/// Fails (pdf::Error) on an object nested deeper than any real file nests.
void append_object_text(fz_context* ctx, pdf_obj* obj, std::string& out);

}  // namespace sheafly::pdf
