// Inputs opened as well as two PDF libraries can read them, and outputs read
// back before anyone is told they were written.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "operations/pdf/engine.h"

namespace sheafly {

/// Opens an input. When MuPDF cannot read the file's structure and has to
/// reconstruct it (or cannot open it at all), qpdf's reconstruction is tried
/// too, and the one that finds more pages is used. Throws what MuPDF reported
/// when neither can open it, and OperationError for a document without pages.
/// `known_damaged` tries qpdf's reconstruction even when MuPDF opens the file
/// without repairing it (it may find the damage only later, when it reaches
/// the broken object). A file that needs a password is opened with
/// `password`; without it, or with a wrong one, the open fails with
/// PasswordNeededError or WrongPasswordError.
pdf::Document open_input(pdf::Context& ctx, const std::string& path, const Password& password = {},
                         bool known_damaged = false);

/// The inputs of a job that copies their pages, opened one at a time.
///
/// MuPDF may find an input damaged only while its pages are copied, when it
/// reaches the broken object; pages copied after its repair can lose what they
/// inherit from the page tree. The job then starts again from the beginning,
/// with that input opened from qpdf's reconstruction. Each input causes at
/// most one new start.
class PageSources {
 public:
  /// An input that needs a password is opened with the one `passwords` holds for it.
  PageSources(pdf::Context& ctx, std::vector<std::string> paths, const Passwords& passwords = {});

  /// Runs `pass` until it gets through: a pass opens each input it copies
  /// from with open(), asks damaged_late() once it has copied from it, and
  /// returns false at once when that says yes (true when it is done).
  void run(const std::function<bool()>& pass);

  /// Input `i` as open_input() opens it (from qpdf's reconstruction once it
  /// proved damaged), with its pages indexed.
  pdf::Document open(std::size_t i);

  /// Whether MuPDF repaired `doc`, input `i`, since open() gave it: what was
  /// copied from it may be wrong, and the pass must stop. Says yes only once
  /// for each input.
  bool damaged_late(std::size_t i, pdf::Document& doc);

 private:
  pdf::Context& ctx_;
  std::vector<std::string> paths_;
  std::vector<Password> passwords_;  // by index, as paths_
  std::vector<bool> repaired_at_open_;
  std::vector<bool> known_damaged_;
};

/// Whether the file at `path` opens cleanly with `expected_pages` pages, with
/// `password` when it needs one, and is encrypted exactly when `encrypted`.
bool written_file_is_whole(pdf::Context& ctx, const std::string& path, int expected_pages,
                           const Password& password = {}, bool encrypted = false);

}  // namespace sheafly
