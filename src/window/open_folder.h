// Shows a folder in the desktop's file manager.
#pragma once

#include <string>

namespace sheafly {

/// Starts `xdg-open` (found on PATH) with `folder` as its one argument,
/// directly, never through a shell, and does not wait for it. Returns the
/// empty text when it started, else the reason it could not.
std::string open_in_file_manager(const std::string& folder);

}  // namespace sheafly
