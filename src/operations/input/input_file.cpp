#include "operations/input/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace sheafly
