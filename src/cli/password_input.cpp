#include "cli/password_input.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "operations/operations.h"

namespace sheafly::cli {
namespace {

constexpr std::size_t MAX_PASSWORD_BYTES = 1024;

// Reads up to the first line end from `fd` into a buffer that is overwritten
// before it goes. Reads one byte at a time, so that nothing past the line is taken.
Password read_line(int fd, const std::string& what) {
  std::array<char, MAX_PASSWORD_BYTES> line;
  std::size_t size = 0;
  for (;;) {
    char c;
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int err = errno;
      explicit_bzero(line.data(), line.size());
      throw OperationError(std::string(std::strerror(err)) + ": " + what);
    }
    if (got == 0 || c == '\n') break;
    if (size < line.size()) line[size++] = c;
  }
  if (size > 0 && line[size - 1] == '\r') --size;
  Password password(std::string_view(line.data(), size));
  explicit_bzero(line.data(), line.size());
  return password;
}

// Echo off while the password is typed, and back on afterwards, also when the
// read fails. The prompt shows only once echo is off: what is typed as soon
// as it shows is neither echoed nor flushed away.
Password prompt(const std::string& file) {
  termios saved{};
  const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  struct Restore {
    bool terminal;
    termios saved;
    ~Restore() {
      if (terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    }
  } restore{terminal, saved};
  std::fprintf(stderr, "🔒 「%s」のパスワード: ", file_name(file).c_str());
  std::fflush(stderr);
  return read_line(STDIN_FILENO, "standard input");
}

}  // namespace

Password read_password_file(const std::string& path) {
  if (path == "-") return read_line(STDIN_FILENO, "standard input");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw OperationError(std::string(std::strerror(errno)) + ": " + path);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // A FIFO opened without blocking would read as empty; it is read as a stream.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return read_line(fd, path);
}

Passwords passwords_for(const std::vector<std::string>& files, const std::optional<Password>& given) {
  Passwords passwords;
  if (given) {
    for (const std::string& file : files) passwords[file] = *given;  // used only where needed
    return passwords;
  }
  if (!isatty(STDIN_FILENO)) return passwords;
  for (const std::string& file : files) {
    if (passwords.count(file) || !needs_password(file)) continue;
    Password password = prompt(file);
    if (password.empty()) throw PasswordNeededError(file);
    if (!opens_with(file, password)) throw WrongPasswordError(file);
    passwords[file] = std::move(password);
  }
  return passwords;
}

}  // namespace sheafly::cli
