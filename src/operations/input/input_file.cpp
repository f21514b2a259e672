/*
 * Opens inputs through one gate, open_regular, which turns down folders and special files before a
 * byte is read. open_input_file wraps the descriptor in a buffered stream that the caller owns,
 * while check_pdf_header reads only the start of the file and closes it again. Failures leave as
 * InputError carrying the file's name without its folders.
 */
#include "operations/input/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "operations/failure_texts.h"

namespace sheafly {
namespace {

// Large enough that reading a stream of megabytes takes a few system calls,
// not one per MuPDF's 4 KB read.
constexpr std::size_t READ_BUFFER = 256 * 1024;

// Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is kept.
std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

[[noreturn]] void throw_open_error(const std::string& path, int err) {
  throw InputError(failure_text(input_failure(err), name_of(path), std::strerror(err)));
}

// O_NONBLOCK keeps a FIFO named *.pdf from blocking the open; anything but a
// regular file is refused before reading.
int open_regular(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw_open_error(path, errno);
  struct stat st;
  int err = 0;
  // A read-only open of a folder succeeds, so the error is set by hand to get the folder text.
  if (fstat(fd, &st) != 0) err = errno;
  else if (S_ISDIR(st.st_mode)) err = EISDIR;
  if (err || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (err) throw_open_error(path, err);
    throw InputError(failure_text(Failure::not_pdf, name_of(path), "not a regular file"));
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

InputFile open_input_file(const std::string& path) {
  const int fd = open_regular(path);
  std::FILE* file = fdopen(fd, "rb");
  if (!file) {
    // Saved first, since close may change errno.
    const int err = errno;
    ::close(fd);
    throw_open_error(path, err);
  }
  setvbuf(file, nullptr, _IOFBF, READ_BUFFER);
  return InputFile(file);
}

void check_pdf_header(const std::string& path) {
  const int fd = open_regular(path);
  char head[PDF_HEADER_WINDOW];
  std::size_t got = 0;
  int err = 0;
  // One read may return less than asked, so it repeats until the window is full or the file ends.
  while (got < sizeof head) {
    const ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (err) throw_open_error(path, err);
  if (got == 0) throw InputError(failure_text(Failure::not_pdf, name_of(path), "空のファイル"));
  // The whole marker must lie in the window, so it can start at offset 1019 at the latest.
  if (std::string_view(head, got).find("%PDF-") == std::string_view::npos)
    throw InputError(failure_text(Failure::not_pdf, name_of(path)));
}

}  // namespace sheafly
