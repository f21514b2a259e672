// A MuPDF output that writes into an existing file of ours (a temporary file
// made by PendingOutput), through its own descriptor: the file is never
// removed and made again under its name, as MuPDF's own file output does.
// Private to this folder.
#pragma once

#include <string>

#include "operations/password.h"
#include "operations/pdf/access/call.h"

namespace sheafly::pdf {

using HeldOutput = Held<fz_output, fz_drop_output>;

/// Write options that encrypt with AES-256 under `scratch_key`, or not at all
/// when it is empty. The passwords they hold are overwritten when they go.
class ScratchEncryption {
 public:
  explicit ScratchEncryption(const pdf_write_options& base, const Password& scratch_key);
  ~ScratchEncryption();
  ScratchEncryption(const ScratchEncryption&) = delete;
  ScratchEncryption& operator=(const ScratchEncryption&) = delete;
  const pdf_write_options* get() const { return &opts_; }

 private:
  pdf_write_options opts_;
};

/// Opens `path` (which must exist) for writing from its start, emptied first.
/// Writes go out in large pieces; a failed write, seek or close comes out of
/// call() as OutputError with the system's message, never as a MuPDF error.
HeldOutput output_to_file(fz_context* ctx, const std::string& path);

}  // namespace sheafly::pdf
