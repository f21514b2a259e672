// A MuPDF stream that reads an input file through its descriptor. MuPDF's
// own file stream reads 4 KB at a time and turns every seek into a system
// call and a fresh read, even when the bytes asked for are in its buffer;
// parsing a document seeks to each object it loads. Private to this folder.
#pragma once

#include "operations/pdf/access/call.h"

namespace sheafly::pdf {

/// A stream over `fd` (kept open by the caller for the stream's lifetime),
/// which reads with pread into a buffer of its own and seeks within it
/// without a system call. MuPDF errors as any MuPDF call: use through call().
fz_stream* open_descriptor_stream(fz_context* ctx, int fd);

}  // namespace sheafly::pdf
