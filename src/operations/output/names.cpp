/*
 * Decides where an output goes and what it is called, and puts sizes into words. The folder lookup
 * starts from the home folder, tries the desktop's configured download folder, then the usual
 * names under home, and falls back to home itself. Nothing is cached or created: each answer comes
 * from the environment and the file system at the moment of the call, so it can be out of date by
 * the time a caller acts on it.
 */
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

std::string home_folder() {
  // An empty HOME counts as unset. Both sources point to memory owned by the C library, so the
  // text is copied into the returned string.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

namespace {

bool same_folder(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  // stat follows symlinks, so a link to a folder matches the folder itself. Inode numbers repeat
  // between file systems, hence the device check. If either path cannot be examined, the answer is
  // false.
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool is_folder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// XDG_DOWNLOAD_DIR as xdg-user-dirs writes it: "$HOME/name" or "/path", in
// double quotes with \-escapes; the last assignment counts. Empty when unset.
std::string xdg_download_dir(const std::string& home) {
  std::string config;
  // A relative XDG_CONFIG_HOME is ignored, just like an unset one.
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/') config = c;
  else config = home + "/.config";
  std::FILE* f = std::fopen((config + "/user-dirs.dirs").c_str(), "r");
  if (!f) return "";
  std::string found;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    std::string text = line;
    size_t at = text.find_first_not_of(" \t");
    // 17 is the length of "XDG_DOWNLOAD_DIR="; comment lines and other settings fail this
    // comparison.
    if (at == std::string::npos || text.compare(at, 17, "XDG_DOWNLOAD_DIR=") != 0) continue;
    at += 17;
    if (at >= text.size() || text[at] != '"') continue;
    std::string value;
    bool closed = false;
    for (size_t i = at + 1; i < text.size(); ++i) {
      // The character after a backslash is taken as it is, so an escaped quote does not end the
      // value.
      if (text[i] == '\\' && i + 1 < text.size()) {
        value += text[++i];
      } else if (text[i] == '"') {
        closed = true;
        break;
      } else {
        value += text[i];
      }
    }
    if (!closed) continue;
    // With home "/home/u", "$HOME/Saved" becomes "/home/u/Saved": the 5 characters of "$HOME" are
    // cut and the slash after them stays.
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    else if (value.rfind("${HOME}", 0) == 0) value = home + value.substr(7);
    if (value.empty() || value[0] != '/') continue;
    found = value;
  }
  std::fclose(f);
  return found;
}

// lstat, so that a dangling symlink counts as taken: we never write through one.
bool something_exists_at(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string join(const std::string& dir, const std::string& name) {
  // A folder of "/" gives "/Downloads", not "//Downloads"; an empty folder leaves the name
  // relative.
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

bool is_home_folder(const std::string& folder) {
  const std::string home = home_folder();
  // Equal text is enough, so the answer holds even when the home folder does not exist and stat
  // fails.
  return folder == home || same_folder(folder, home);
}

std::string get_download_folder() {
  const std::string home = home_folder();
  // xdg-user-dirs names the home folder itself for a folder turned off.
  const std::string desktop = xdg_download_dir(home);
  if (!desktop.empty() && is_folder(desktop) && !same_folder(desktop, home)) return desktop;
  for (const char* name : {"Downloads", "ダウンロード"}) {
    std::string candidate = join(home, name);
    if (something_exists_at(candidate)) return candidate;
  }
  return home;
}

std::string unique_path(const std::string& base_dir, const std::string& stem,
                        const std::string& suffix) {
  std::string candidate = join(base_dir, stem + suffix);
  // With a.pdf and a_1.pdf taken, the result is a_2.pdf. Another process may take that name before
  // it is used, which is why PendingOutput::claim asks again after EEXIST.
  for (unsigned long i = 1; something_exists_at(candidate); ++i)
    candidate = join(base_dir, stem + "_" + std::to_string(i) + suffix);
  return candidate;
}

std::string format_size(std::uint64_t size_bytes) {
  // printf rounds exact halves to even, which is the rounding we show.
  char text[64];
  // 2560 bytes are 2.5 KB and show as "2 KB", while 1536 bytes are 1.5 KB and also show as "2 KB".
  // One byte below the limit shows as "1024 KB".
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
  // The folders are cut off first, so that a dot in a folder name is not taken for the start of an
  // extension.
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
