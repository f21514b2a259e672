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
/// makes. Throws OperationError "cannot open file 'PATH': REASON" for anything
/// else, without blocking on it.
InputFile open_input_file(const std::string& path);

}  // namespace sheafly
