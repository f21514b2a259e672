#include "operations/output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "operations/error.h"
#include "operations/failure_texts.h"
#include "operations/input/input_file.h"
#include "operations/output/names.h"

namespace sheafly {
namespace {

std::mutex pending_mutex;
bool pending_discarded = false;  // the program is ending: no new outputs
std::set<std::string>& pending_paths() {
  static std::set<std::string> paths;
  return paths;
}

// Read once, while the program is still single-threaded: umask() can only be
// read by setting it.
const mode_t process_umask = [] {
  mode_t mask = umask(022);
  umask(mask);
  return mask;
}();

[[noreturn]] void throw_errno(const std::string& path) {
  throw OutputError(errno, std::string(std::strerror(errno)) + ": " + path);
}

// A folder that cannot take a new file or folder.
[[noreturn]] void throw_folder_error(int err, const std::string& dir) {
  throw OutputError(err, output_failure_text(err, "", dir));
}

// 0 on success, else an errno value; never replaces `to`.
int move_without_replacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // File systems without RENAME_NOREPLACE: a hard link fails when the name is taken.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return 0;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
  // Neither (FAT and the like): the best left is to look before moving.
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) return EEXIST;
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// `text` without any mention of `path`: "cannot write file '…': No space left
// on device" becomes "cannot write file: No space left on device".
std::string without_path(std::string text, const std::string& path) {
  for (const std::string& mention : {" '" + path + "'", "'" + path + "'", ": " + path, path}) {
    for (std::size_t at; (at = text.find(mention)) != std::string::npos;) text.erase(at, mention.size());
  }
  return text;
}

}  // namespace

PendingOutput::PendingOutput(const std::string& dir) : dir_(dir) {
  std::string pattern = (dir.empty() ? std::string(".") : dir) + "/.sheafly-XXXXXX.part";
  // Made and registered under one lock, so that discarding at exit never
  // misses a file that exists but is not listed yet.
  std::lock_guard lock(pending_mutex);
  // A worker still running while the program ends must not leave a file made
  // after the others were removed.
  if (pending_discarded) throw OperationError("the program is ending: " + dir);
  int fd = mkstemps(pattern.data(), 5);
  if (fd < 0) throw_folder_error(errno, dir);
  // mkstemp makes the file private; outputs get the permissions any new file gets.
  fchmod(fd, 0666 & ~process_umask);
  close(fd);
  temp_path_ = pattern;
  pending_paths().insert(temp_path_);
}

PendingOutput::~PendingOutput() {
  std::lock_guard lock(pending_mutex);
  if (!moved_) unlink(temp_path_.c_str());
  pending_paths().erase(temp_path_);
}

void PendingOutput::write(const std::function<void(const std::string& temp_path)>& writer,
                          const std::string& name) {
  try {
    writer(temp_path_);
  } catch (const OutputError& e) {
    throw OutputError(e.error_number(), output_failure_text(e.error_number(), name, dir_));
  } catch (const OperationError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw OperationError(failure_text(Failure::not_saved, name, without_path(e.what(), temp_path_)));
  }
}

void PendingOutput::replace(const std::string& target) {
  if (rename(temp_path_.c_str(), target.c_str()) != 0) throw_errno(target);
  moved_ = true;
}

std::string PendingOutput::claim(std::string target, const std::string& dir,
                                 const std::string& stem, const std::string& suffix) {
  for (;;) {
    int err = move_without_replacing(temp_path_, target);
    if (err == 0) break;
    if (err != EEXIST) {
      errno = err;
      throw_errno(target);
    }
    target = unique_path(dir, stem, suffix);
  }
  moved_ = true;
  return target;
}

void PendingOutput::place(const std::string& target) {
  if (int err = move_without_replacing(temp_path_, target); err != 0) {
    errno = err;
    throw_errno(target);
  }
  moved_ = true;
}

std::string create_unique_folder(const std::string& dir, const std::string& stem) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) throw OutputError(error.value(), output_failure_text(error.value(), "", dir));
  for (std::string candidate = unique_path(dir, stem, "");; candidate = unique_path(dir, stem, "")) {
    if (mkdir(candidate.c_str(), 0777) == 0) return candidate;
    if (errno != EEXIST) throw_folder_error(errno, dir);
  }
}

int open_emptied(const std::string& path, int flags) {
  // Not O_TRUNC: truncating, even a file that is empty already, makes ext4
  // write the file out at its close (its guard for files replaced by
  // truncation), a disk write for each page of a split. Ours start empty.
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | flags);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || (st.st_size > 0 && ftruncate(fd, 0) != 0)) {
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

int write_all_bytes(int fd, const void* data, std::size_t size, off_t offset) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = offset < 0 ? ::write(fd, bytes + done, size - done)
                                 : ::pwrite(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

void write_file_bytes(const std::string& path, const unsigned char* data, std::size_t size) {
  const int fd = open_emptied(path);
  if (fd < 0) throw_errno(path);
  int err = write_all_bytes(fd, data, size);
  if (close(fd) != 0 && !err) err = errno;
  if (err) throw OutputError(err, std::string(std::strerror(err)) + ": " + path);
}

void copy_file_contents(const std::string& from, const std::string& to) {
  InputFile in = open_input_file(from);
  const int out = open_emptied(to);
  if (out < 0) throw_errno(to);
  std::vector<char> piece(1 << 20);
  int err = 0;
  bool reading_failed = false;
  while (!err) {
    const std::size_t got = std::fread(piece.data(), 1, piece.size(), in.get());
    if (got == 0) {
      if (std::ferror(in.get())) err = EIO, reading_failed = true;
      break;
    }
    err = write_all_bytes(out, piece.data(), got);
  }
  if (close(out) != 0 && !err) err = errno;
  if (reading_failed) throw OperationError(std::string(std::strerror(err)) + ": " + from);
  if (err) throw OutputError(err, std::string(std::strerror(err)) + ": " + to);
}

void discard_pending_outputs() {
  std::lock_guard lock(pending_mutex);
  pending_discarded = true;
  for (const std::string& path : pending_paths()) unlink(path.c_str());
}

}  // namespace sheafly
