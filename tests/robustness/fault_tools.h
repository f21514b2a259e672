// What the robustness tests share: real file systems mounted for one test,
// running one operation by name, and the check that an output folder holds
// nothing unfinished.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "operations/operations.h"

namespace sheafly::test {

enum class Op { merge, split, compress };
const char* op_name(Op op);
const std::vector<Op>& all_ops();

/// A tmpfs mounted at `dir` for the life of the object. `options` go to
/// mount(2) as data ("size=64k"); `read_only` mounts it MS_RDONLY.
/// mounted() is false where this process may not mount (no CAP_SYS_ADMIN).
class Tmpfs {
 public:
  Tmpfs(const std::string& dir, const std::string& options, bool read_only = false);
  ~Tmpfs();
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string why_not_;
};

/// Counts how often each of `paths` is opened from now on, by any process
/// (inotify), this one included.
class OpenCounter {
 public:
  explicit OpenCounter(const std::vector<std::string>& paths);
  ~OpenCounter();
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;
  /// The opens of paths[i] so far.
  int opens(std::size_t i);

 private:
  int fd_;
  std::vector<int> watches_;
  std::vector<int> counts_;
};

/// What one operation gave: the files it wrote, or its failure's message.
struct OpOutcome {
  std::vector<std::string> outputs;  ///< merge/compress: one file; split: the page files
  std::optional<std::string> error;  ///< set when it threw OperationError
};

/// Runs `op` on `inputs` (merge takes them all, the others the first) into `out_dir`.
OpOutcome run_op(Op op, const std::vector<std::string>& inputs, const std::string& out_dir,
                 const ProgressCallback& progress = nullptr);

/// Every path below `dir` (files and folders, relative, sorted).
std::vector<std::string> tree(const std::string& dir);

/// The paths below `dir` that are temporary files of an unfinished save.
std::vector<std::string> temporaries(const std::string& dir);

/// A PDF of `pages` pages with a noisy, barely compressible image on each,
/// about `kib_per_page` KiB a page.
void write_heavy_pdf(const std::string& path, int pages, int kib_per_page);

}  // namespace sheafly::test
