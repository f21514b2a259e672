// Outputs appear whole or not at all: each one is written under a temporary
// name in its target folder and moved into place only once it is complete.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace sheafly {

class PendingOutput {
 public:
  /// Creates an empty temporary file in `dir` (throws OutputError naming the
  /// folder, with the system's message, when it cannot be written).
  explicit PendingOutput(const std::string& dir);
  ~PendingOutput();  ///< removes the temporary file unless it was moved into place
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  /// Where the writer puts the bytes.
  const std::string& temp_path() const { return temp_path_; }

  /// Runs `writer` on the temporary file. A failure writing it (OutputError)
  /// is thrown again with the reason naming `name`, the user's output (or the
  /// folder, when that cannot be written), then the system's text ("No space
  /// left on device"), never the temporary name. Other failures (damage met
  /// in an input while writing, a stop, memory) go on as they are.
  void write(const std::function<void(const std::string& temp_path)>& writer,
             const std::string& name);

  /// Moves the file to `target`, replacing a file already there.
  void replace(const std::string& target);

  /// Moves the file to `target` without ever replacing anything: when `target`
  /// was taken meanwhile, the next free unique_path(dir, stem, suffix) is used.
  /// Returns the path the file now has.
  std::string claim(std::string target, const std::string& dir, const std::string& stem,
                    const std::string& suffix);

  /// Moves the file to `target`, which must be free: when anything is there,
  /// throws OperationError ("File exists") and the temporary file stays ours.
  void place(const std::string& target);

 private:
  std::string dir_;
  std::string temp_path_;
  bool moved_ = false;
};

/// Creates a new, empty folder in `dir` (made with its missing parents) named
/// stem, then stem_1, stem_2, … as unique_path does, and returns its path. The
/// folder is made atomically, so two callers never get the same one.
std::string create_unique_folder(const std::string& dir, const std::string& stem);

/// Opens the existing file `path` for writing from its start, emptied, with
/// `flags` besides O_WRONLY; -1 with errno set on failure.
int open_emptied(const std::string& path, int flags = 0);

/// Writes all `size` bytes of `data` to `fd`: at `offset` when one is given,
/// else where the file stands; going on after short writes and interruptions.
/// Returns 0, or the errno of the failure (ENOSPC where nothing was written
/// and the system named no reason).
int write_all_bytes(int fd, const void* data, std::size_t size, off_t offset = -1);

/// Writes `size` bytes to the existing file `path`, replacing its contents;
/// throws OutputError with the system's message.
void write_file_bytes(const std::string& path, const unsigned char* data, std::size_t size);

/// Copies the whole of `from` into the existing file `to`, replacing its
/// contents, a piece at a time; throws OperationError with the system's message.
void copy_file_contents(const std::string& from, const std::string& to);

/// Removes the temporary files of every output still being written, and makes
/// every later PendingOutput fail. For the end of the program while a task
/// runs: nothing half-written stays behind.
void discard_pending_outputs();

}  // namespace sheafly
