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

/// Runs the mode's operation (merge on all files, split and compress on the
/// first) and returns the success message; failures throw with their message.
/// An input that needs a password is opened with the one `passwords` holds for it.
std::string run_mode(const std::string& mode, const std::vector<std::string>& files,
                     const ProgressCallback& progress_cb,
                     const std::string& out_dir = get_download_folder(),
                     const Passwords& passwords = {});

}  // namespace sheafly
