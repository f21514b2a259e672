// Private to this folder.
#pragma once

#include <functional>

#include "operations/pdf/access/call.h"

namespace sheafly::pdf {

/// A stream's bytes as the document will write them (still encoded).
using StreamLoader = std::function<HeldBuffer(int num)>;

/// Merges equal objects of `doc`, streams only when their bytes are equal
/// too: every reference to a merged object then names the one that stays,
/// and the merged ones are left unused. Pages, page tree nodes and the
/// catalog stay distinct.
void merge_equal_objects(fz_context* ctx, pdf_document* doc, const StreamLoader& load_stream);

}  // namespace sheafly::pdf
