#include "operations/input/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace sheafly {
namespace {

// Large enough that reading a stream of megabytes takes a few system calls,
// not one per MuPDF's 4 KB read.
constexpr std::size_t READ_BUFFER = 256 * 1024;

[[noreturn]] void throw_open_error(const std::string& path, const char* reason) {
  throw OperationError("cannot open file '" + path + "': " + reason);
}

// O_NONBLOCK keeps a FIFO named *.pdf from blocking the open; anything but a
// regular file is refused before reading.
int open_regular(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw_open_error(path, std::strerror(errno));
  struct stat st;
  const char* refusal = nullptr;
  if (fstat(fd, &st) != 0) refusal = std::strerror(errno);
  else if (S_ISDIR(st.st_mode)) refusal = std::strerror(EISDIR);
  else if (!S_ISREG(st.st_mode)) refusal = "not a regular file";
  if (refusal) {
    ::close(fd);
    throw_open_error(path, refusal);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

InputFile open_input_file(const std::string& path) {
  const int fd = open_regular(path);
  std::FILE* file = fdopen(fd, "rb");
  if (!file) {
    const int err = errno;
    ::close(fd);
    throw_open_error(path, std::strerror(err));
  }
  setvbuf(file, nullptr, _IOFBF, READ_BUFFER);
  return InputFile(file);
}

void copy_file_contents(const std::string& from, const std::string& to) {
  InputFile in = open_input_file(from);
  const int out = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out < 0) throw OperationError(std::string(std::strerror(errno)) + ": " + to);
  std::vector<char> piece(1 << 20);
  int err = 0;
  for (;;) {
    const std::size_t got = std::fread(piece.data(), 1, piece.size(), in.get());
    if (got == 0) {
      if (std::ferror(in.get())) err = EIO;
      break;
    }
    std::size_t written = 0;
    while (written < got && !err) {
      const ssize_t n = ::write(out, piece.data() + written, got - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) err = n < 0 ? errno : ENOSPC;
      else written += static_cast<std::size_t>(n);
    }
    if (err) break;
  }
  if (::close(out) != 0 && !err) err = errno;
  if (err) throw OperationError(std::string(std::strerror(err)) + ": " + (err == EIO ? from : to));
}

}  // namespace sheafly
