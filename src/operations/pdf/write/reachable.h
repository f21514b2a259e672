// Which objects a written file needs: those that the trailer reaches.
// Private to this folder.
#pragma once

#include <vector>

#include "operations/pdf/access/call.h"

namespace sheafly::pdf {

/// By object number: whether the object is reachable from the trailer's /Root
/// and /Info. A stream's /Length is not followed: the writer puts the number
/// itself. An object that cannot be read is marked, its references not followed.
std::vector<bool> reachable(fz_context* c, pdf_document* doc);

}  // namespace sheafly::pdf
