// The three document operations and the small rules they share.
// Nothing here knows about the window; every function may run on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "operations/error.h"
#include "operations/output/names.h"
#include "operations/password.h"
#include "operations/progress.h"

namespace sheafly {

// Every operation opens an input that needs a password with the one
// `passwords` holds for its path (its user or its owner password), and fails
// with PasswordNeededError or WrongPasswordError, writing nothing, when that
// is missing or wrong. The files it writes from an encrypted input are
// encrypted the same way: the same handler, permissions and passwords.
//
// A job given a StopToken ends with JobStopped soon after a stop is asked
// for, leaving nothing behind, as a failed job does. Its reports (Progress)
// say what it is doing; the fractions are those each operation names.

/// Joins every page of `files`, in order, into a new "<first stem>_merged.pdf"
/// in `out_dir`, encrypted like the first encrypted input. Reports
/// (i+1)/n*0.9 after each input and 1.0 after saving. Returns the path written.
std::string merge_pdfs(const std::vector<std::string>& files,
                       const ProgressCallback& progress_cb = nullptr,
                       const std::string& out_dir = get_download_folder(),
                       const Passwords& passwords = {}, const StopToken* stop = nullptr);

struct SplitResult {
  std::string out_dir;  ///< the new page folder
  int total = 0;        ///< pages written
};

/// Writes every page of `file` as "<stem>_pageNNNN.pdf" into a new folder
/// "<stem>_split_<YYYYmmdd_HHMMSS>" in `out_dir`. Reports (i+1)/total per page.
/// A stopped split takes its folder, and the pages in it, away again.
SplitResult split_pdf(const std::string& file, const ProgressCallback& progress_cb = nullptr,
                      const std::string& out_dir = get_download_folder(),
                      const Password& password = {}, const StopToken* stop = nullptr);

struct CompressResult {
  std::string out_path;
  std::uint64_t original_size = 0;
  std::uint64_t new_size = 0;
  double ratio = 0;  ///< percentage saved; negative when the file grew
};

/// Writes "<stem>_compressed.pdf" into `out_dir`: large images re-encoded as
/// JPEG (quality 55) where that saves bytes, objects cleaned up.
CompressResult compress_pdf(const std::string& file, const ProgressCallback& progress_cb = nullptr,
                            const std::string& out_dir = get_download_folder(),
                            const Password& password = {}, const StopToken* stop = nullptr);

/// Whether the file needs a password to open: it is encrypted with a user
/// password. Reads only the file's structure; a file that cannot be opened at
/// all reads as needing none (its job reports the fault).
bool needs_password(const std::string& path);

/// Whether `password` opens the file (as its user or its owner password). A
/// file that cannot be opened at all reads as opened: its job reports the fault.
bool opens_with(const std::string& path, const Password& password);

}  // namespace sheafly
