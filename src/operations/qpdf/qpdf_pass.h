// Sheafly's view of libqpdf: the two whole-file passes it is good at. qpdf's
// own headers and exceptions stay inside this folder.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "operations/error.h"

namespace sheafly::qpdf {

/// A failure reported by qpdf; `what()` is qpdf's own message.
class Error : public OperationError {
 public:
  using OperationError::OperationError;
};

using Bytes = std::vector<unsigned char>;

/// Writes the final form of a compressed file into the existing file
/// `out_path`. `plain` is an unencrypted PDF file; it is written again with
/// object streams and a cross-reference stream, every stream Flate-compressed
/// at the highest level. When `original` (the encrypted file `plain` was made
/// from) is given, the result is encrypted the same way: same handler, key
/// length, permissions and passwords. Both files are read a piece at a time.
/// `progress`, when given, hears the share of the work done, from 0 to 1,
/// never backwards.
void write_compact(const std::string& plain, const std::string& original, const std::string& out_path,
                   const std::function<void(double)>& progress = {});

/// A damaged file as qpdf's recovery reconstructs it, with its page count;
/// nothing when qpdf cannot make a file of it either.
struct Rebuilt {
  Bytes bytes;
  int pages = 0;
};
std::optional<Rebuilt> rebuild(const std::string& path);

}  // namespace sheafly::qpdf
