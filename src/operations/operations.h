// The three document operations and the small rules they share.
// Nothing here knows about the window; every function may run on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "operations/error.h"
#include "operations/output/names.h"

namespace sheafly {

/// Called on the worker thread with the fraction of the work done (0..1).
using ProgressCallback = std::function<void(double)>;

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
