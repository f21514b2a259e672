// The three jobs as the window and the command line offer them: the mode
// labels, the request rules and the texts that report a finished job.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "operations/operations.h"

namespace sheafly {

inline const std::string MODE_MERGE = "結合";
inline const std::string MODE_SPLIT = "分割";
inline const std::string MODE_COMPRESS = "軽量化";

/// The warning for a request that breaks its mode's rule (no files; merge with
/// fewer than two; split or compress with other than one), or nothing.
std::optional<std::string> request_warning(const std::string& mode, std::size_t file_count);

/// What a finished job made, and the message that reports it.
struct JobResult {
  std::string output;   ///< the merged or compressed file, or split's folder of pages
  std::string message;  ///< "✅  結合完了 → …" and the like
};

/// Runs the mode's operation (merge on all files, split and compress on the
/// first); failures throw with their message.
JobResult run_mode(const std::string& mode, const std::vector<std::string>& files,
                     const ProgressCallback& progress_cb,
                     const std::string& out_dir = get_download_folder());

}  // namespace sheafly
