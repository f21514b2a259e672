/*
 * Turns the argument list into a Request in one pass from left to right, or throws UsageError at
 * the first fault. Options with a value are looked up in a table that ties each name to the
 * Request field it fills, so the loop handles them all alike. The number of files and whether they
 * exist are not checked here.
 */
#include "cli/arguments.h"

#include <optional>

namespace sheafly::cli {

const char* const USAGE =
    "usage: sheafly-cli merge [OPTIONS] A.pdf B.pdf...\n"
    "       sheafly-cli split [OPTIONS] F.pdf\n"
    "       sheafly-cli compress [OPTIONS] F.pdf\n"
    "       sheafly-cli --help | --version\n"
    "\n"
    "Merges, splits or compresses PDF files. Outputs go into DIR, by default\n"
    "~/Downloads (else ~/ダウンロード, else the home folder), under names that\n"
    "never replace an existing file. On success the result's absolute path (for\n"
    "split, the folder of pages) is the one line on standard output; messages go\n"
    "to standard error.\n"
    "\n"
    "options:\n"
    "  --out-dir DIR   write the result into DIR\n"
    "  --password-file FILE\n"
    "                  open protected inputs with the first line of FILE (-: standard\n"
    "                  input); without it a terminal asks. Results keep their protection.\n"
    "  --help          show this help\n"
    "  --version       show the version\n"
    "  --              every later argument is a file\n";

namespace {

// The options that take a value, given as "--name VALUE" or "--name=VALUE".
struct ValueOption {
  const char* name;
  std::string Request::*field;
};

// A new option with a string value needs only a Request field and a row here, plus its line in
// USAGE.
const ValueOption VALUE_OPTIONS[] = {
    {"--out-dir", &Request::out_dir},
    {"--password-file", &Request::password_file},
};

// The option `arg` names ("--out-dir" or "--out-dir=…"), if it takes a value.
const ValueOption* value_option(const std::string& arg) {
  for (const ValueOption& option : VALUE_OPTIONS) {
    const std::string name = option.name;
    // The "=" is part of the prefix, so "--out-dirs" does not pass for "--out-dir".
    if (arg == name || arg.rfind(name + "=", 0) == 0) return &option;
  }
  return nullptr;
}

}  // namespace

Request parse_arguments(const std::vector<std::string>& args) {
  Request request;
  std::optional<std::string> command;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is too short to be an option and counts as a plain argument.
    const bool is_option = !options_ended && arg.size() > 1 && arg[0] == '-';
    if (!is_option) {
      if (command) {
        request.files.push_back(arg);
        continue;
      }
      // This holds after "--" too: in "-- merge a.pdf", merge is still the job.
      command = arg;
      std::optional<Mode> mode = mode_named(arg);
      if (!mode) throw UsageError("unknown command '" + arg + "'");
      request.mode = *mode;
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg == "--help" || arg == "-h") {
      request.action = Request::Action::help;
      // Returns at once, so later arguments go unread and no job is required; a fault earlier in
      // the line has already thrown.
      return request;
    } else if (arg == "--version") {
      request.action = Request::Action::version;
      return request;
    } else if (const ValueOption* option = value_option(arg)) {
      std::string value;
      // Longer than the name means the "=" form: for "--out-dir=/tmp" the name has 9 characters
      // and the value starts at index 10.
      if (arg.size() > std::string(option->name).size()) {
        value = arg.substr(std::string(option->name).size() + 1);
      } else if (i + 1 < args.size()) {
        // Moving i on keeps the value from being read again as a file. It is taken whatever it
        // looks like, even "--version".
        value = args[++i];
      }
      // Catches a missing last value, "--out-dir=" and an empty argument alike.
      if (value.empty()) throw UsageError("option '" + std::string(option->name) + "' needs a value");
      // When an option is repeated, the last value wins.
      request.*option->field = value;
    } else {
      throw UsageError("unknown option '" + arg + "'");
    }
  }
  if (!command) throw UsageError("no command: merge, split or compress");
  return request;
}

}  // namespace sheafly::cli
