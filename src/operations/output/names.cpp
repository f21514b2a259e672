#include "operations/output/names.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "operations/error.h"

namespace sheafly {
namespace {

std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

// lstat, so that a dangling symlink counts as taken: we never write through one.
bool something_exists_at(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

std::string get_download_folder() {
  const std::string home = home_folder();
  for (const char* name : {"Downloads", "ダウンロード"}) {
    std::string candidate = join(home, name);
    if (something_exists_at(candidate)) return candidate;
  }
  return home;
}

std::string unique_path(const std::string& base_dir, const std::string& stem,
                        const std::string& suffix) {
  std::string candidate = join(base_dir, stem + suffix);
  for (unsigned long i = 1; something_exists_at(candidate); ++i)
    candidate = join(base_dir, stem + "_" + std::to_string(i) + suffix);
  return candidate;
}

std::string format_size(std::uint64_t size_bytes) {
  // printf rounds exact halves to even, which is the rounding we show.
  char text[64];
  if (size_bytes < 1048576)
    std::snprintf(text, sizeof text, "%.0f KB", static_cast<double>(size_bytes) / 1024.0);
  else
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(size_bytes) / 1048576.0);
  return text;
}

std::string file_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string file_stem(const std::string& path) {
  std::string name = file_name(path);
  const auto dot = name.find_last_of('.');
  // A leading dot (".hidden") is part of the name, not an extension.
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::uint64_t file_size_of(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    throw OperationError(std::string(std::strerror(errno)) + ": " + path);
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace sheafly
