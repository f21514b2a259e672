// The three document operations and the small rules they share.
// Nothing here knows about the window; every function may run on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sheafly {

/// A failure meant for the user: `what()` is the text shown after "❌  エラー: ".
/// Errors of MuPDF and of the file system arrive with their own text.
class OperationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Called on the worker thread with the fraction of the work done (0..1).
using ProgressCallback = std::function<void(double)>;

/// The output folder: ~/Downloads, else ~/ダウンロード, else the home folder.
/// Looked up afresh on every call; nothing is created.
std::string get_download_folder();

/// The first path in `base_dir` named stem+suffix, then stem_1+suffix, stem_2+suffix, …
/// at which nothing exists. Nothing is reserved.
std::string unique_path(const std::string& base_dir, const std::string& stem,
                        const std::string& suffix = ".pdf");

/// "12 KB" below 1 MiB (rounded half to even), "3.4 MB" from 1 MiB on.
std::string format_size(std::uint64_t size_bytes);

/// The file name without its last extension ("a.b.pdf" -> "a.b").
std::string file_stem(const std::string& path);

/// The last path component ("/x/y/a.pdf" -> "a.pdf").
std::string file_name(const std::string& path);

/// Size of a file in bytes; throws OperationError with the system's message.
std::uint64_t file_size_of(const std::string& path);

/// Joins every page of `files`, in order, into a new "<first stem>_merged.pdf"
/// in `out_dir`. Reports (i+1)/n*0.9 after each input and 1.0 after saving.
/// Returns the path written.
std::string merge_pdfs(const std::vector<std::string>& files,
                       const ProgressCallback& progress_cb = nullptr,
                       const std::string& out_dir = get_download_folder());

struct SplitResult {
  std::string out_dir;  ///< the new page folder
  int total = 0;        ///< pages written
};

/// Writes every page of `file` as "<stem>_pageNNNN.pdf" into a new folder
/// "<stem>_split_<YYYYmmdd_HHMMSS>" in `out_dir`. Reports (i+1)/total per page.
SplitResult split_pdf(const std::string& file, const ProgressCallback& progress_cb = nullptr,
                      const std::string& out_dir = get_download_folder());

struct CompressResult {
  std::string out_path;
  std::uint64_t original_size = 0;
  std::uint64_t new_size = 0;
  double ratio = 0;  ///< percentage saved; negative when the file grew
};

/// Writes "<stem>_compressed.pdf" into `out_dir`: large images re-encoded as
/// JPEG (quality 55) where that saves bytes, objects cleaned up.
CompressResult compress_pdf(const std::string& file, const ProgressCallback& progress_cb = nullptr,
                            const std::string& out_dir = get_download_folder());

}  // namespace sheafly
