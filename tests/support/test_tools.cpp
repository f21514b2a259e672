/*
 * Runs programs for the tests and captures their output, and creates, reads, lists and compares
 * files on disk. A run forks, drains both of the child's pipes until they close, and only then
 * collects the exit status. A snapshot stores file contents when constructed and rereads the same
 * paths when asked for changes, so the action under test belongs in between. Failed reads and
 * writes throw, while a directory that cannot be opened lists as empty.
 */
#include "test_tools.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace sheafly::test {

RunResult run(const std::vector<std::string>& argv,
              const std::vector<std::pair<std::string, std::string>>& env) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::system_error(errno, std::generic_category(), "pipe");

  const pid_t pid = fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    // No child ever waits for input, even when the tests themselves have none.
    // Everything is first moved above the standard descriptors, which may be
    // among the pipe ends when the test runs without them.
    const int null_fd = open("/dev/null", O_RDONLY);
    const int in = fcntl(null_fd, F_DUPFD, 10);
    const int out = fcntl(out_pipe[1], F_DUPFD, 10);
    const int err = fcntl(err_pipe[1], F_DUPFD, 10);
    close(null_fd), close(out_pipe[0]), close(out_pipe[1]), close(err_pipe[0]), close(err_pipe[1]);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    close(in), close(out), close(err);
    // Set after the fork, so the environment of the tests themselves stays as it was.
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when exec fails; the text arrives in the parent's result.err. _exit skips
    // inherited exit handlers and stdio buffers, which would otherwise run or be written a second
    // time.
    dprintf(STDERR_FILENO, "exec %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
  }
  // While the parent holds a write end, read never reports end of file and the loop below would
  // not finish.
  close(out_pipe[1]);
  close(err_pipe[1]);

  RunResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  char buffer[65536];
  while (open_fds > 0) {
    // Both pipes are watched together, because a child blocked on a full stderr pipe would never
    // finish its stdout.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hangup without data must still be read, since the resulting 0 is what retires the slot.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // exit(3) gives 3; a child killed by a signal gives -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/sheafly-test-XXXXXX";
  // mkdtemp overwrites the six X characters in place, so the final name is known only after this
  // call.
  if (!mkdtemp(templ.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing here reports a full disk, which the destructor would swallow. A failed open also ends
  // up here.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

FileSnapshot::FileSnapshot(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    std::error_code ec;
    const bool exists = fs::exists(p, ec);
    // Existence is kept apart from content, so a missing file differs from an empty one. A
    // directory is stored with empty content, so changes inside it go unnoticed.
    contents_[p] = {exists, exists && fs::is_regular_file(p, ec) ? read_bytes(p) : std::string()};
  }
}

std::vector<std::string> FileSnapshot::changed() const {
  std::vector<std::string> out;
  for (const auto& [path, before] : contents_) {
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    const std::string now = exists && fs::is_regular_file(path, ec) ? read_bytes(path) : std::string();
    if (exists != before.first || now != before.second) out.push_back(path);
  }
  return out;
}

}  // namespace sheafly::test
