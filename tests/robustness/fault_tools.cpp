/*
 * Runs one operation and turns its result into plain data, mounts a tmpfs, counts file opens and
 * lists folders, for tests that put the operations under strain. run_op (for a split) and
 * temporaries both rely on tree, which walks a folder recursively and sorts what it finds. The two
 * classes each take a kernel resource in the constructor and give it back in the destructor.
 */
#include "fault_tools.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "support/pdf_fixture.h"

namespace sheafly::test {

// The enum value is the index, so the names must stay in the order in which Op declares its
// values.
const char* op_name(Op op) {
  static const char* names[] = {"Merge", "Split", "Compress"};
  return names[static_cast<int>(op)];
}

const std::vector<Op>& all_ops() {
  static const std::vector<Op> ops = {Op::merge, Op::split, Op::compress};
  return ops;
}

Tmpfs::Tmpfs(const std::string& dir, const std::string& options, bool read_only) : dir_(dir) {
  // The result is not checked: an existing folder serves as well, and a missing one makes mount
  // fail, whose reason why_not_ then keeps.
  mkdir(dir.c_str(), 0755);
  const unsigned long flags = MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
  if (mount("sheafly-test", dir.c_str(), "tmpfs", flags, options.c_str()) == 0)
    mounted_ = true;
  else
    why_not_ = std::strerror(errno);
}

Tmpfs::~Tmpfs() {
  // Lazily, so that a test that failed with a file still open cannot leave the mount behind.
  if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
}

OpenCounter::OpenCounter(const std::vector<std::string>& paths)
    : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), counts_(paths.size(), 0) {
  for (const std::string& path : paths) watches_.push_back(inotify_add_watch(fd_, path.c_str(), IN_OPEN));
}

OpenCounter::~OpenCounter() { close(fd_); }

int OpenCounter::opens(std::size_t i) {
  // The kernel queues an open's event before open() returns: all are here.
  alignas(inotify_event) char buf[4096];
  // The descriptor is non-blocking, so read fails once the queue is empty and ends the loop.
  // Counts add up in counts_ from one call to the next.
  for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) {
    for (char* at = buf; at < buf + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // No break at a match: two paths that name the same file share one watch number, and both
      // must count the open.
      for (std::size_t w = 0; w < watches_.size(); ++w)
        if (watches_[w] == event->wd && (event->mask & IN_OPEN)) ++counts_[w];
      // Events vary in length: len bytes of name follow the fixed part.
      at += sizeof(inotify_event) + event->len;
    }
  }
  return counts_.at(i);
}

OpOutcome run_op(Op op, const std::vector<std::string>& inputs, const std::string& out_dir,
                 const ProgressCallback& progress) {
  OpOutcome outcome;
  try {
    switch (op) {
      case Op::merge:
        outcome.outputs.push_back(merge_pdfs(inputs, progress, out_dir));
        break;
      case Op::split: {
        const SplitResult r = split_pdf(inputs.at(0), progress, out_dir);
        for (const std::string& name : tree(r.out_dir)) outcome.outputs.push_back(r.out_dir + "/" + name);
        break;
      }
      case Op::compress:
        outcome.outputs.push_back(compress_pdf(inputs.at(0), progress, out_dir).out_path);
        break;
    }
  } catch (const OperationError& e) {
    // Only an OperationError becomes an outcome; other exceptions pass through to the caller.
    outcome.error = e.what();
  }
  return outcome;
}

namespace {

// Adds paths relative to `root`, a folder before its contents; an empty `rel` stands for `root`
// itself. A folder that cannot be opened adds nothing.
void walk(const std::string& root, const std::string& rel, std::vector<std::string>& out) {
  DIR* d = opendir((rel.empty() ? root : root + "/" + rel).c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = rel.empty() ? name : rel + "/" + name;
    out.push_back(path);
    if (e->d_type == DT_DIR) walk(root, path, out);
  }
  closedir(d);
}

}  // namespace

std::vector<std::string> tree(const std::string& dir) {
  std::vector<std::string> out;
  walk(dir, "", out);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> temporaries(const std::string& dir) {
  std::vector<std::string> found;
  for (const std::string& path : tree(dir)) {
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.rfind(".sheafly-", 0) == 0) found.push_back(path);
  }
  return found;
}

void write_heavy_pdf(const std::string& path, int pages, int kib_per_page) {
  PdfSpec spec = text_pdf(pages);
  // Three bytes a pixel: 300 KiB gives 307200 / 3 = 102400 pixels, so a side of 320.
  const int side = static_cast<int>(std::sqrt(kib_per_page * 1024.0 / 3));
  for (int p = 0; p < pages; ++p) {
    ImageSpec image{side, side};
    image.noise = 255;
    image.seed = 7 + p;
    spec.images.push_back(image);
    spec.pages[p].images = {{p}};
  }
  write_pdf(path, spec);
}

}  // namespace sheafly::test
