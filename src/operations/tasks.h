// The three jobs as the window and the command line offer them: the mode
// labels, the request rules and the texts that report a finished job.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "operations/operations.h"

namespace sheafly {

/// The three jobs. Code compares these; only label() is ever shown.
enum class Mode { MODE_MERGE, MODE_SPLIT, MODE_COMPRESS };
using enum Mode;

/// Every mode, in the order the window offers them.
inline constexpr Mode MODES[] = {MODE_MERGE, MODE_SPLIT, MODE_COMPRESS};

/// The mode's name in buttons and messages: "結合", "分割", "軽量化".
const std::string& label(Mode mode);

/// The mode a command line names: "merge", "split" or "compress"; nothing
/// for any other word.
std::optional<Mode> mode_named(const std::string& name);

/// The warning for a request that breaks its mode's rule (no files; merge with
/// fewer than two; split or compress with other than one), or nothing.
std::optional<std::string> request_warning(Mode mode, std::size_t file_count);

/// What a finished job made, and the message that reports it.
struct JobResult {
  std::string output;   ///< the merged or compressed file, or split's folder of pages
  std::string message;  ///< "✅  結合完了 → …" and the like
};

/// Runs the mode's operation (merge on all files, split and compress on the
/// first); failures throw with their message, and a stop asked for through
/// `stop` throws JobStopped.
/// An input that needs a password is opened with the one `passwords` holds for it.
JobResult run_mode(Mode mode, const std::vector<std::string>& files,
                     const ProgressCallback& progress_cb,
                     const std::string& out_dir = get_download_folder(),
                     const Passwords& passwords = {}, const StopToken* stop = nullptr);

/// What a running job is doing, with its counts, for a person following it:
/// "画像を再圧縮しています…  12 / 40 枚" and the like.
std::string progress_text(const Progress& progress);

/// What a stopped job says.
inline constexpr const char* STOPPED_TEXT = "⏹  中止しました";

}  // namespace sheafly
