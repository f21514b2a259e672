// Sheafly's view of libqpdf: the two whole-file passes it is good at. qpdf's
// own headers and exceptions stay inside this folder.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "operations/error.h"

namespace sheafly::qpdf {

/// A failure reported by qpdf; `what()` is qpdf's own message.
class Error : public OperationError {
 public:
  using OperationError::OperationError;
};

using Bytes = std::vector<unsigned char>;

/// The final form of a compressed file. `plain` is an unencrypted PDF; it is
/// written again with object streams and a cross-reference stream, every
/// stream Flate-compressed at the highest level. When `original` (the
/// encrypted file `plain` was made from) is given, the result is encrypted
/// the same way: same handler, key length, permissions and passwords.
/// `progress`, when given, hears the share of the work done, from 0 to 1,
/// never backwards.
Bytes write_compact(const Bytes& plain, const unsigned char* original, std::size_t original_size,
                    const std::function<void(double)>& progress = {});

/// A damaged file as qpdf's recovery reconstructs it, its page tree one flat
/// list of the pages found (pages whose object was lost left out), with their
/// count; nothing when qpdf cannot make a file of it either.
struct Rebuilt {
  Bytes bytes;
  int pages = 0;
};
std::optional<Rebuilt> rebuild(const unsigned char* data, std::size_t size);

}  // namespace sheafly::qpdf
