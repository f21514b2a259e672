#include "operations/output/spill_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "operations/error.h"

namespace sheafly {
namespace {

[[noreturn]] void fail(int err, const std::string& dir) {
  throw OperationError(std::string(std::strerror(err)) + ": " + dir);
}

// O_TMPFILE where the file system has it; else a named file, unlinked at once.
int open_nameless(const std::string& dir) {
  const std::string folder = dir.empty() ? std::string(".") : dir;
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string pattern = folder + "/.sheafly-XXXXXX.spill";
  fd = mkostemps(pattern.data(), 6, O_CLOEXEC);
  if (fd < 0) fail(errno, folder);
  unlink(pattern.c_str());
  return fd;
}

}  // namespace

SpillFile::SpillFile(const std::string& dir) : fd_(open_nameless(dir)), dir_(dir) {}

SpillFile::~SpillFile() { ::close(fd_); }

SpillFile::Piece SpillFile::append(const unsigned char* data, std::size_t size) {
  const Piece piece{end_, size};
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(end_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(n < 0 ? errno : ENOSPC, dir_);
    done += static_cast<std::size_t>(n);
  }
  end_ += size;
  return piece;
}

void SpillFile::read(const Piece& piece, unsigned char* out) const {
  for (std::size_t done = 0; done < piece.size;) {
    const ssize_t n = ::pread(fd_, out + done, piece.size - done, static_cast<off_t>(piece.offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(n < 0 ? errno : EIO, dir_);
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace sheafly
