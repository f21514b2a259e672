// Where sheafly-cli gets the passwords of protected inputs: a file named on
// the command line (or standard input), else a prompt on the terminal. A
// password is never taken from the command line itself, where every process
// could read it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "operations/password.h"

namespace sheafly::cli {

/// The first line of `path` ("-": standard input), without its line end.
/// Throws OperationError with the system's message when it cannot be read.
Password read_password_file(const std::string& path);

/// The passwords for the `files` that need one: `given` for each when there
/// is one, else asked for on the terminal without echo, one file after the
/// other (nothing is asked when standard input is not a terminal: the job
/// then fails for want of it). Throws WrongPasswordError for a typed password
/// that does not open its file.
Passwords passwords_for(const std::vector<std::string>& files, const std::optional<Password>& given);

}  // namespace sheafly::cli
