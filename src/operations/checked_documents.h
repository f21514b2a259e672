// Inputs opened as well as two PDF libraries can read them, and outputs read
// back before anyone is told they were written.
#pragma once

#include <string>
#include <vector>

#include "operations/pdf/engine.h"

namespace sheafly {

/// Opens an input. When MuPDF cannot read the file's structure and has to
/// reconstruct it (or cannot open it at all), qpdf's reconstruction is tried
/// too, and the one that finds more pages is used. Throws what MuPDF reported
/// when neither can open it. `known_damaged` tries qpdf's reconstruction even
/// when MuPDF opens the file without repairing it (it may find the damage only
/// later, when it reaches the broken object). A file that needs a password is
/// opened with `password`; without it, or with a wrong one, the open fails with
/// PasswordNeededError or WrongPasswordError.
pdf::Document open_input(pdf::Context& ctx, const std::string& path, const Password& password = {},
                         bool known_damaged = false);

/// Whether the file at `path` opens cleanly with `expected_pages` pages, with
/// `password` when it needs one, and is encrypted exactly when `encrypted`.
bool written_file_is_whole(pdf::Context& ctx, const std::string& path, int expected_pages,
                           const Password& password = {}, bool encrypted = false);

}  // namespace sheafly
