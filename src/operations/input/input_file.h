// Inputs are opened for reading only, and only when they are regular files: a
// FIFO or a device named *.pdf must never block a job or be read to no end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "operations/error.h"

namespace sheafly {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using InputFile = std::unique_ptr<std::FILE, FileCloser>;

/// Opens a regular file for reading, buffered for the short reads a PDF reader
/// makes. Throws InputError naming the file (not found, a folder, not
/// readable, not a regular file) for anything else, without blocking on it.
InputFile open_input_file(const std::string& path);

/// How far into a file readers look for the "%PDF-" that starts a PDF.
inline constexpr std::size_t PDF_HEADER_WINDOW = 1024;

/// Throws InputError naming the file unless `path` is a regular file with
/// "%PDF-" within its first 1,024 bytes, as readers take a PDF: an empty
/// file, an HTML page saved as .pdf and a folder are refused before any work.
void check_pdf_header(const std::string& path);

}  // namespace sheafly
