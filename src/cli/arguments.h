// sheafly-cli's command line: the job, its files and its options, read in
// one place. A line that cannot be understood is refused before any work.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "operations/tasks.h"

namespace sheafly::cli {

extern const char* const USAGE;

struct Request {
  enum class Action { run, help, version };
  Action action = Action::run;
  Mode mode = MODE_MERGE;          ///< the job, for Action::run
  std::vector<std::string> files;  ///< in the order given
  std::string out_dir;             ///< empty: the download folder
  std::string password_file;       ///< whose first line opens protected inputs; "-": standard input
};

/// A command line that cannot be understood; what() names the fault in one line.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Reads the arguments after the program's name. The first argument that is
/// not an option names the job, the others are its files; options may come
/// anywhere, and every argument after "--" is a file.
Request parse_arguments(const std::vector<std::string>& args);

}  // namespace sheafly::cli
