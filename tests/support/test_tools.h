// Processes, temporary folders and file contents for tests.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sheafly::test {

struct RunResult {
  int exit_code = -1;  ///< -1 when the process did not exit normally
  std::string out;
  std::string err;
};

/// Runs `argv` (looked up in PATH) with the given variables added to or
/// replacing the environment and stdin on /dev/null; waits for it and
/// captures both outputs.
RunResult run(const std::vector<std::string>& argv,
              const std::vector<std::pair<std::string, std::string>>& env = {});

/// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  /// path()/name
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::string& bytes);

/// Names of the entries of a folder, sorted; empty when it does not exist.
std::vector<std::string> list_dir(const std::string& dir);

/// The contents of files taken now, to prove later that nothing changed them.
class FileSnapshot {
 public:
  explicit FileSnapshot(const std::vector<std::string>& paths);
  /// The paths whose bytes (or existence) differ from the snapshot.
  std::vector<std::string> changed() const;

 private:
  std::map<std::string, std::pair<bool, std::string>> contents_;
};

}  // namespace sheafly::test
