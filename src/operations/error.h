// The error types of the document operations and the layers below them.
#pragma once

#include <stdexcept>
#include <string>

namespace sheafly {

/// A failure meant for the user: `what()` is the text shown after "❌  エラー: ".
/// Errors of MuPDF and of the file system arrive with their own text.
class OperationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A job stopped on request (the window's stop, a signal to the command line)
/// before it finished: not a failure of any input, and never a reason to start
/// the job again. It leaves nothing behind, as a failed job does.
class JobStopped : public OperationError {
 public:
  JobStopped() : OperationError("中止しました") {}
};

/// A failure of one input, its message naming the file: not found, a folder,
/// not readable, not a PDF, damaged beyond repair.
class InputError : public OperationError {
 public:
  using OperationError::OperationError;
};

/// A failure writing an output or a file beside it (a full disk, a file-size
/// limit, a folder that cannot be written). Never a sign of a damaged input:
/// the job ends at once. `error_number()` is the system's errno value.
class OutputError : public OperationError {
 public:
  OutputError(int error_number, const std::string& text) : OperationError(text), error_number_(error_number) {}
  int error_number() const { return error_number_; }

 private:
  int error_number_;
};

/// Memory ran out (MuPDF's allocator failed, or std::bad_alloc on the way up):
/// the job ends at once.
class OutOfMemoryError : public OperationError {
 public:
  using OperationError::OperationError;
};

/// An input that did not open for want of its password. The message names the
/// file, not its folders.
class PasswordError : public OperationError {
 protected:
  PasswordError(const char* text, const std::string& path)
      : OperationError(text + path.substr(path.rfind('/') + 1)) {}
};

/// An input that needs a password, opened without one.
class PasswordNeededError : public PasswordError {
 public:
  explicit PasswordNeededError(const std::string& path) : PasswordError("パスワードが必要です: ", path) {}
};

/// An input opened with a password that is neither its user nor its owner password.
class WrongPasswordError : public PasswordError {
 public:
  explicit WrongPasswordError(const std::string& path) : PasswordError("パスワードが違います: ", path) {}
};

}  // namespace sheafly
