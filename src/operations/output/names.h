// Where outputs go, what they are called, and how sizes are shown.
#pragma once

#include <cstdint>
#include <string>

namespace sheafly {

/// The output folder: the desktop's download folder (XDG_DOWNLOAD_DIR in
/// $XDG_CONFIG_HOME/user-dirs.dirs) when it names an existing folder other
/// than home; else ~/Downloads, else ~/ダウンロード, else the home folder.
/// Looked up afresh on every call; nothing is created.
std::string get_download_folder();

/// The user's home folder ($HOME, else the password database's).
std::string home_folder();

/// Whether `folder` is the home folder itself (by identity, not by spelling).
bool is_home_folder(const std::string& folder);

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

}  // namespace sheafly
