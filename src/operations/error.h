// The one error type of the document operations and the layers below them.
#pragma once

#include <stdexcept>

namespace sheafly {

/// A failure meant for the user: `what()` is the text shown after "❌  エラー: ".
/// Errors of MuPDF and of the file system arrive with their own text.
class OperationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace sheafly
