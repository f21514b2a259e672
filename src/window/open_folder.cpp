#include "open_folder.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace sheafly {

std::string open_in_file_manager(const std::string& folder) {
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(folder.c_str()), nullptr};
  pid_t pid = 0;
  int err = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  if (err != 0) return std::strerror(err);
  // Reaped on a thread of its own: the file manager may take its time.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return "";
}

}  // namespace sheafly
