// The texts that tell a person why a job could not start or finish, shared by
// the window and the command line. Each leads with a short reason in Japanese
// that names the file or folder, and keeps the library's or the system's own
// text after it, in round brackets.
#pragma once

#include <string>

namespace sheafly {

enum class Failure {
  not_pdf,            ///< an input that is no PDF, or an empty file
  not_found,          ///< an input that is not there
  folder,             ///< an input that is a folder
  unreadable,         ///< an input the user may not read
  cannot_open,        ///< an input that cannot be opened for another reason
  damaged,            ///< an input neither MuPDF nor qpdf can read
  output_unwritable,  ///< an output folder that cannot be written (read-only, no permission)
  disk_full,          ///< no room left for an output
  not_saved,          ///< an output that could not be written for another reason
  out_of_memory,      ///< memory ran out
};

/// "{reason}: {name} ({detail})"; without ": {name}" or " ({detail})" where
/// those are empty.
std::string failure_text(Failure failure, const std::string& name, const std::string& detail = {});

/// The failure that opening an input with this errno value stands for.
Failure input_failure(int error_number);

/// The text for a failure with errno `error_number` while writing `output`
/// (a file name; empty for a file of the job's own) into `folder`: a full disk
/// names the output, a folder that cannot be written the folder; the system's
/// text follows.
std::string output_failure_text(int error_number, const std::string& output, const std::string& folder);

}  // namespace sheafly
