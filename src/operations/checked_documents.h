// Inputs opened as well as two PDF libraries can read them, and outputs read
// back before anyone is told they were written.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "operations/pdf/engine.h"

namespace sheafly {

/// The inputs of a job, opened one at a time.
///
/// MuPDF reads an input first. Where it cannot open it, has to reconstruct its
/// structure, warns while reading it (a broken object reads as null) or finds
/// a page tree without the pages it counts, qpdf's reconstruction is tried
/// too, and the one that finds more pages is used.
///
/// MuPDF may also find an input damaged only while the job reads it, when it
/// reaches the broken object: it repairs the file then (pages copied after
/// that can lose what they inherit from the page tree), reads the object as
/// null with a warning, or fails. The job then starts again from the
/// beginning, with that input opened from qpdf's reconstruction. Each input
/// causes at most one new start.
class PageSources {
 public:
  /// An input that needs a password is opened with the one `passwords` holds for it.
  PageSources(pdf::Context& ctx, std::vector<std::string> paths, const Passwords& passwords = {});

  /// Runs `pass` until it gets through: a pass opens each input it reads with
  /// open(), reads it only inside read(), and returns false at once when that
  /// says so (true when it is done).
  void run(const std::function<bool()>& pass);

  /// Input `i`, with its pages indexed. Throws InputError naming it when it
  /// cannot be opened or neither library can read it (no PDF, or damaged
  /// beyond repair, MuPDF's message after it), OperationError for a document
  /// without pages, and PasswordNeededError or WrongPasswordError for a file
  /// whose password is missing or wrong.
  pdf::Document open(std::size_t i);

  /// Runs `reading`, which reads `doc`, input `i`. False when MuPDF found the
  /// input damaged meanwhile (a MuPDF error, a repair, a warning) and the pass
  /// must stop; damage that a new start cannot mend is thrown as InputError
  /// naming the input. Any other failure of `reading` (a failed write, memory,
  /// a stop) is no damage: it is thrown on at once.
  bool read(std::size_t i, pdf::Document& doc, const std::function<void()>& reading);

  /// Whether input `i` was found damaged when open() last opened it: what the
  /// job made of it is worth more than its own bytes.
  bool found_damaged(std::size_t i) const { return found_damaged_[i]; }

 private:
  pdf::Context& ctx_;
  std::vector<std::string> paths_;
  std::vector<Password> passwords_;  // by index, as paths_
  std::vector<bool> known_damaged_;
  std::vector<bool> found_damaged_;  // at its last open, and qpdf's reconstruction weighed
};

/// Whether the file at `path` opens cleanly with `expected_pages` pages, with
/// `password` when it needs one, and is encrypted exactly when `encrypted`.
bool written_file_is_whole(pdf::Context& ctx, const std::string& path, int expected_pages,
                           const Password& password = {}, bool encrypted = false);

}  // namespace sheafly
